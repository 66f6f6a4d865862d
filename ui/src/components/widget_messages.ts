// Window messages with a widget frame: only the frame's own window on the
// origin of the page it loaded (the local widget server) is heard, and
// sends name that origin.

export const WIDGET_ORIGIN = "http://127.0.0.1:38521";
export const WIDGET_MESSAGE_TYPE = "zelto-preview";

export interface WidgetMessage {
  type: typeof WIDGET_MESSAGE_TYPE;
  event?: string;
  [key: string]: unknown;
}

/// The origin of a frame's local address; the widget server's own without one.
export function frameOrigin(src: string | null | undefined): string {
  try {
    return src ? new URL(src).origin : WIDGET_ORIGIN;
  } catch {
    return WIDGET_ORIGIN;
  }
}

/// The message when it comes from `frame` on `origin` and has the widget
/// messages' type; otherwise none.
export function acceptWidgetMessage(event: MessageEvent, frame: Window | null | undefined, origin = WIDGET_ORIGIN): WidgetMessage | null {
  if (!frame || event.source !== frame || event.origin !== origin) return null;
  const data = event.data;
  if (!data || typeof data !== "object" || data.type !== WIDGET_MESSAGE_TYPE) return null;
  return data as WidgetMessage;
}

export function sendToWidget(frame: Window | null | undefined, message: Record<string, unknown>, origin = WIDGET_ORIGIN) {
  frame?.postMessage({ type: WIDGET_MESSAGE_TYPE, ...message }, origin);
}

/// A local address the stage may load: the resolver's local answer, or an
/// http address on localhost or 127.0.0.1.
export function localWidgetUrl(url: unknown): string | null {
  if (typeof url !== "string") return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" && (parsed.hostname === "127.0.0.1" || parsed.hostname === "localhost") ? url : null;
  } catch {
    return null;
  }
}

/// The painted box of a widget {left, right, height}, valid when right >
/// left, height > 0 and its framed width lies within one to three canvas widths.
export interface Box {
  left: number;
  right: number;
  height: number;
}
export const STAGE_MARGIN = 24;

export function frameWidth(box: Box, canvasWidth: number): number {
  const overflow = Math.max(0, -box.left, box.right - canvasWidth);
  return Math.min(canvasWidth * 3, canvasWidth + (overflow > 0 ? 2 * (overflow + STAGE_MARGIN) : 0));
}

export function validBox(box: unknown, canvasWidth: number): box is Box {
  const b = box as Box;
  if (!b || typeof b !== "object" || ![b.left, b.right, b.height].every((v) => typeof v === "number" && Number.isFinite(v)))
    return false;
  if (!(b.right > b.left) || !(b.height > 0)) return false;
  const width = frameWidth(b, canvasWidth);
  return width >= canvasWidth && width <= canvasWidth * 3;
}
