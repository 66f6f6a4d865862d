// The widget links a mode page offers for its preset: the main widget (and
// the solo celebration effect over it, or the PK effect widget), and the account's live leaderboard
// and user-rank links, which follow the open session's preset and carry this
// preset's id.
import { ref, watch, type ComputedRef } from "vue";
import { copyWidgetLink } from "../../live/link_copy";
import { openWidgetPreview, type PreviewWidget } from "../../components/config/widget_preview";
import { t } from "../../i18n";
import { shownWidgetLink } from "../../live/use_collect";
import { mainWidgetKind, openSessionPreset, presetLinkRequest } from "../../live/widget_links";
import { useAppStore } from "../../stores/app";
import { useToasts } from "../../stores/toasts";
import type { useModePage } from "./mode_page";
import type { PresetRecord } from "../../domain/preset_record";

export const CELEBRATE_FLAG = "celebrate";
export const GAMES_FLAG = "games";
export const linkConfigFlag = (presetId: string) => `c=${presetId}`;

export function usePresetLinks(preset: ComputedRef<PresetRecord | null>, options: { celebrate?: boolean; games?: boolean; effect?: boolean } = {}) {
  const store = useAppStore();
  const main = ref("");
  const celebrate = ref("");
  const games = ref("");
  const effect = ref("");
  const leaderboard = ref("");
  const userRank = ref("");
  let ask = 0;

  async function refresh() {
    const mine = ++ask;
    const p = preset.value;
    if (!p) {
      main.value = celebrate.value = games.value = effect.value = leaderboard.value = userRank.value = "";
      return;
    }
    const followed = openSessionPreset(store) ?? p;
    const flag = [linkConfigFlag(p.id)];
    const mainLinks = (async () => {
      const request = presetLinkRequest(store, p, "main", "main");
      const plain = await shownWidgetLink(request);
      return [
        plain,
        options.celebrate && plain ? await shownWidgetLink(request, [CELEBRATE_FLAG]) : "",
        options.games && plain ? await shownWidgetLink(request, [GAMES_FLAG]) : "",
      ];
    })();
    const [[m, c, g], e, l, u] = await Promise.all([
      mainLinks,
      options.effect ? shownWidgetLink(presetLinkRequest(store, p, "effect", "effect")) : "",
      shownWidgetLink(presetLinkRequest(store, followed, "leaderboard_live", "leaderboard", true), flag),
      shownWidgetLink(presetLinkRequest(store, followed, "user_rank_live", "user_rank", true), flag),
    ]);
    if (mine !== ask) return;
    main.value = m;
    celebrate.value = c;
    games.value = g;
    effect.value = e;
    leaderboard.value = l;
    userRank.value = u;
  }

  watch(
    () => {
      const p = preset.value;
      const followed = openSessionPreset(store);
      return [p?.id, p?.widgetToken, followed?.id, followed?.widgetToken, store.user?.id, store.user?.accessToken, store.settings.language, store.currentRoom?.id];
    },
    () => void refresh(),
    { immediate: true },
  );

  return { main, celebrate, games, effect, leaderboard, userRank };
}

type PresetLinks = ReturnType<typeof usePresetLinks>;

/// The copy buttons and the preview button of a mode page.
export function linkActions(page: ReturnType<typeof useModePage>, links: PresetLinks) {
  const toasts = useToasts();
  const widgets = (): PreviewWidget[] => [
    { label: t("mainWidget"), url: links.main.value },
    { label: t("celebrateWidgetLinkLabel"), url: links.celebrate.value },
    { label: t("leaderboardWidgetLabel"), url: links.leaderboard.value },
    { label: t("userRankWidgetSettings"), url: links.userRank.value },
  ];
  return {
    copyMain: () => copyWidgetLink({ url: links.main.value, kind: mainWidgetKind(page.preset.value?.mode), failureKey: "copyConfigLinkFailed" }),
    copyCelebrate: () => copyWidgetLink({ url: links.celebrate.value, kind: "soloCelebrate", failureKey: "copyLinkFailed" }),
    copyLeaderboard: () => copyWidgetLink({ url: links.leaderboard.value, failureKey: "copyLeaderboardLinkFailed" }),
    copyUserRank: () => copyWidgetLink({ url: links.userRank.value, failureKey: "copyLeaderboardLinkFailed" }),
    /// Opens the preview at `link` (the main widget unless given) among `shown`.
    async preview(link = links.main.value, shown: PreviewWidget[] = widgets()) {
      const p = page.preset.value;
      if (!p || !link) return;
      const answer = await openWidgetPreview(
        page.pipeline.flushPendingAutoSave,
        () => `${page.preset.value?.name ?? p.name} - ${t("previewLabel")}`,
        p.id,
        link,
        shown,
      );
      if (!answer?.success) toasts.show("error", t("error"), String(answer?.error ?? ""));
    },
  };
}
