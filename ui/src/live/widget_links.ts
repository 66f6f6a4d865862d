// Widget links: the vendor resolves a widget page for a preset into a link
// with a launch code; each code is registered in the local link map, which
// the native widget server is given whole.
import { vendorRequest } from "../api/client";
import { LANGUAGE_CODES } from "../i18n/languages";

export const RESOLVE_RETRY_MS = 5000;
export const LINK_RESEND_MS = 60_000;

/// Widget kinds and the size recommended for a browser source.
export const WIDGET_SIZES: Record<string, string> = {
  timerMain: "W600*H300+",
  giftRankMain: "W700*H600+",
  mergeRankMain: "W300*H1190+",
  mergeRankTeam: "W450*H690+",
  freeMain: "W660*H180+",
  soloMain: "W850*H350+",
  soloCelebrate: "W1080*H1960",
  pkMain: "W1000*H600+",
  pkEffect: "W1080*H1530+",
  multiPkMain: "W1200*H600+",
  stickerMain: "W1200*H700+",
  stickerGames: "W546*H570",
  interactionGoalVertical: "W645*H743",
  interactionGoalHorizontal: "W1890*H200",
  fountainMain: "W800*H1000+",
  labelPrinterMain: "W640*H720",
  luckyFansClassic: "W330*H278",
  luckyFansStage: "W408*H425",
  checkInDay: "W750*H1000",
  checkInWeek: "W780*H1040",
};

const MODE_KINDS: Record<string, string> = {
  free: "freeMain",
  solo: "soloMain",
  pk: "pkMain",
  multi_pk: "multiPkMain",
  sticker: "stickerMain",
};
export const mainWidgetKind = (mode: unknown) => MODE_KINDS[String(mode)] ?? "freeMain";

/// The text of the copy toast, one line each.
export function copyToastText(
  t: (key: string, params?: Record<string, unknown>) => string,
  kind: string,
  options: { resolution?: string; showResolution?: boolean } = {},
): string {
  const lines = [t("widgetLinkCopySuccessUsage")];
  if (options.showResolution !== false)
    lines.push(t("widgetLinkCopySuccessResolution", { resolution: options.resolution ?? WIDGET_SIZES[kind] ?? "" }));
  if (kind === "pkEffect") lines.push(t("widgetObsPkEffectHint"));
  if (kind === "soloCelebrate") lines.push(t("celebrateWidgetLinkHint"));
  if (kind === "labelPrinterMain") lines.push(t("labelPrinter.copySameMachineHint"));
  return lines.join("\n");
}

export interface LinkRecord {
  code: string;
  kind: string;
  token: string;
  configId: string;
  userToken: string | null;
  roomId: string | null;
}

export interface ResolveRequest {
  viewType: string;
  configId: string;
  /// The account id for the two live kinds, which are resolved for the
  /// account rather than the preset (and cached without the token).
  accountId?: string;
  widgetToken: string;
  language: string;
  kind: string;
  userToken: string | null;
  roomId: string | null;
}

/// Adds query flags ("mute", "celebrate", "c=<id>", …) to a link, each once;
/// a link with a "#" takes them in the part after it, where its page reads
/// its query.
export function withLinkFlags(url: string, flags: string[]): string {
  const hash = url.indexOf("#");
  const head = hash < 0 ? "" : url.slice(0, hash + 1);
  let tail = hash < 0 ? url : url.slice(hash + 1);
  for (const flag of flags) {
    const name = flag.split("=")[0];
    const query = tail.includes("?") ? tail.slice(tail.indexOf("?") + 1) : "";
    if (query.split("&").some((part) => part.split("=")[0] === name)) continue;
    tail += (tail.includes("?") ? (tail.endsWith("?") || tail.endsWith("&") ? "" : "&") : "?") + (flag.includes("=") ? flag : `${flag}=1`);
  }
  return head + tail;
}

interface LinkStore {
  presets: readonly LinkPreset[];
  currentSession: { status?: string; presetId?: string | null } | null;
  currentRoom: { id?: unknown } | null;
  user: { id?: unknown } | null;
  settings: { language?: unknown };
}

/// The preset of the open session, when the container holds it.
/// What the link book reads of a preset.
export interface LinkPreset {
  id: string;
  widgetToken?: string;
  mode?: string;
}

export function openSessionPreset(store: LinkStore): LinkPreset | null {
  const session = store.currentSession;
  if (!session || session.status === "ended" || session.presetId == null) return null;
  return store.presets.find((p) => String(p?.id) === String(session.presetId)) ?? null;
}

/// The request for one of a preset's widget links; `live` asks for the
/// account's link (resolved for the account id, which it then needs).
export function presetLinkRequest(store: LinkStore, preset: LinkPreset, viewType: string, kind: string, live = false): ResolveRequest {
  const userId = store.user?.id != null ? String(store.user.id) : null;
  const request: ResolveRequest = {
    viewType,
    configId: preset?.id != null ? String(preset.id) : "",
    widgetToken: preset?.widgetToken ? String(preset.widgetToken) : "",
    language: String(store.settings.language ?? ""),
    kind,
    userToken: userId,
    roomId: store.currentRoom?.id != null ? String(store.currentRoom.id) : null,
  };
  if (live) request.accountId = userId ?? "";
  return request;
}

// Untyped: the vendor's link answer, JSON that resolve() checks before use.
type Resolver = (items: { viewType: string; resourceId: string; language: string }[]) => Promise<any>;

export const linkLanguage = (language: unknown) =>
  typeof language === "string" && (LANGUAGE_CODES as readonly string[]).includes(language) ? language : "en_US";

export class WidgetLinkBook {
  private urls = new Map<string, { url: string; code: string | null }>();
  private failedAt = new Map<string, number>();
  readonly links = new Map<string, LinkRecord>();

  constructor(
    private readonly resolver: Resolver,
    private readonly sync: (links: LinkRecord[]) => void,
    private readonly now: () => number = Date.now,
  ) {}

  /// The link, from the cache or the vendor; null when it cannot be had now.
  async resolve(request: ResolveRequest): Promise<string | null> {
    if (!request.configId || !request.widgetToken) return null;
    const live = request.accountId !== undefined;
    const resourceId = live ? request.accountId : request.configId;
    if (!resourceId) return null;
    const language = linkLanguage(request.language);
    const key = live ? `${request.viewType}:${resourceId}:${language}` : `${request.viewType}:${resourceId}:${language}:${request.widgetToken}`;
    const known = this.urls.get(key);
    if (known) {
      // One account link follows whichever preset it is asked for (the open
      // session's), so its code is registered again for that preset.
      if (live && known.code && request.kind) this.register(known.code, request);
      return known.url;
    }
    const failed = this.failedAt.get(key);
    if (failed !== undefined && this.now() - failed < RESOLVE_RETRY_MS) return null;
    // Untyped: one item of that answer; its url is checked before it is kept.
    let item: any = null;
    try {
      const reply = await this.resolver([{ viewType: request.viewType, resourceId, language }]);
      item = reply?.success ? reply.data?.items?.[0] : null;
    } catch {
      item = null;
    }
    if (!item || typeof item.url !== "string" || !/^https?:\/\//i.test(item.url)) {
      this.failedAt.set(key, this.now());
      return null;
    }
    this.failedAt.delete(key);
    const code = typeof item.launchCode === "string" && item.launchCode ? item.launchCode : null;
    this.urls.set(key, { url: item.url, code });
    // A kind of "" reads its state from the vendor: no local link record.
    if (code && request.kind) this.register(code, request);
    return item.url;
  }

  private register(code: string, request: ResolveRequest) {
    const record: LinkRecord = {
      code,
      kind: request.kind,
      token: request.widgetToken,
      configId: request.configId,
      userToken: request.userToken,
      roomId: request.roomId,
    };
    const before = this.links.get(code);
    if (before && JSON.stringify(before) === JSON.stringify(record)) return;
    this.links.set(code, record);
    this.sync([...this.links.values()]);
  }

  /// Sends the map again when it is not empty (every minute and on focus).
  resend() {
    if (this.links.size > 0) this.sync([...this.links.values()]);
  }

  clear() {
    this.urls.clear();
    this.failedAt.clear();
    this.links.clear();
  }
}

/// Over the request client, with the signed-in account's token.
export function vendorResolver(): Resolver {
  return (items) => vendorRequest("/runtime-links/resolve", { method: "POST", body: { items } });
}
