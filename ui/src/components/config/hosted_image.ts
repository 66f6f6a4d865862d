// Pictures the widgets and pages share, served from the vendor's asset host.

/// The asset host: a setting with this default.
export const DEFAULT_ASSET_HOST = "https://assets.zeltoplus.com";
export const IMAGES_FOLDER = "zelto-plus/group_live/images/";
/// The placeholder host older records carry in their image links.
const PLACEHOLDER_HOST = /^https:\/\/(?:[\w-]+\.)*example\.(?:com|org|net)\//i;

/// The URL of an image reference, or "" for none.
export function resolveHostedImage(reference: unknown, assetHost = DEFAULT_ASSET_HOST): string {
  if (typeof reference !== "string") return "";
  let ref = reference.replace(/\\/g, "/").trim();
  if (!ref) return "";
  const host = assetHost.replace(/\/+$/, "");
  if (PLACEHOLDER_HOST.test(ref)) ref = ref.replace(PLACEHOLDER_HOST, host + "/");
  if (/^(https?:|data:|blob:)/i.test(ref)) {
    const at = ref.indexOf(IMAGES_FOLDER);
    if (at < 0) return ref;
    ref = ref.slice(at);
  }
  if (ref.startsWith(IMAGES_FOLDER)) ref = ref.slice(IMAGES_FOLDER.length);
  ref = ref
    .replace(/^(?:\.\.\/)+images\//, "")
    .replace(/^images\//, "")
    .replace(/^src\/images\//, "")
    .replace(/^\/src\/images\//, "")
    .replace(/^\/+/, "");
  if (ref === "common/icon_clock.png") ref = "countdown/icon_clock.png";
  ref = ref.replace(/^solo\/freedom_/, "solo/widget_freedom_");
  return `${host}/${IMAGES_FOLDER}${ref}`;
}

/// The digit picture of a countdown style, n clamped to 0..10.
export function countdownDigitImage(style: number, n: number, assetHost = DEFAULT_ASSET_HOST): string {
  const step = Math.min(10, Math.max(0, Math.round(n)));
  return resolveHostedImage(`countdown/widget_freedom_time_style${style}_running_${step}.png`, assetHost);
}
