// Keeps the local widget server's previews of every preset in line with the
// container: each preset of a known mode that has a widget token is sent
// after the presets, the session or the room change.
import { watch } from "vue";
import { callGroup } from "../../../api/native";
import { useAppStore } from "../../../stores/app";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { presetRecord, type PanelPreset } from "../../../domain/preset_record";
import { normalizeSession } from "../../../domain/session";

const KNOWN_MODES = ["pk", "free", "solo", "multi_pk", "sticker"];

const filled = (v: unknown) => (v === undefined || v === null || v === "" ? undefined : v);

/// A preset anchor completed from the account's anchor of the same id: the
/// account's avatar and exclusive gift, and its TikTok id and name when set.
// Untyped: preset and account anchors as stored, with either spelling of id and avatar.
export function previewAnchor(anchor: any, account: any | undefined, index: number) {
  const own = account ?? {};
  const out: Record<string, unknown> = {
    id: String(anchor?.id ?? anchor?.anchorId ?? ""),
    tiktokId: filled(own.tiktokId) ?? anchor?.tiktokId ?? null,
    name: filled(own.name) ?? anchor?.name ?? "",
    order: typeof anchor?.order === "number" ? anchor.order : typeof anchor?.displayOrder === "number" ? anchor.displayOrder : index,
  };
  const avatar = account ? filled(own.avatar ?? own.avatarUrl) : filled(anchor?.avatar ?? anchor?.avatarUrl);
  if (avatar !== undefined) out.avatar = avatar;
  for (const key of ["exclusiveGiftId", "exclusiveGiftIconUrl", "exclusiveGiftName"]) {
    const value = account ? filled(own[key]) : filled(anchor?.[key]);
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export interface PreviewInput {
  // Untyped: stored presets and anchors, read by presetRecord and previewAnchor; the session by normalizeSession.
  presets: any[];
  accountAnchors: any[];
  room: { id?: unknown; tiktokId?: unknown } | null;
  liveHost?: string | null;
  session: any | null;
  accessToken?: string | null;
  activeMultiPkAnchorIds?: string[] | null;
  runningConfigId?: string | null;
}

/// The preview payloads, one per preset that has a widget token.
export function previewPayloads(input: PreviewInput) {
  const session = normalizeSession(input.session);
  return input.presets
    .map((p) => presetRecord(p))
    .filter((p): p is PanelPreset => !!p && KNOWN_MODES.includes(p.mode) && typeof p.widgetToken === "string" && p.widgetToken !== "")
    .map((p) => {
      const own = session && session.status !== "ended" && session.presetId === String(p.id) ? session : null;
      const anchors = (Array.isArray(p.anchors) ? p.anchors : []).map((a: any, i: number) =>
        previewAnchor(a, input.accountAnchors.find((x) => String(x?.id) === String(a?.id ?? a?.anchorId)), i),
      );
      const modeSettings =
        p.mode === "multi_pk" && input.runningConfigId === String(p.id) && input.activeMultiPkAnchorIds
          ? { multiPk: { activeAnchorIds: input.activeMultiPkAnchorIds } }
          : {};
      return {
        roomId: input.room?.id ?? null,
        roomTiktokId: filled(input.room?.tiktokId) ?? input.liveHost ?? null,
        sessionId: own ? own.id : null,
        sessionStatus: own ? own.status : "idle",
        currentRound: own ? own.currentRound : 1,
        accessToken: input.accessToken ?? null,
        preset: { id: String(p.id), name: p.name ?? "", mode: p.mode, widgetToken: p.widgetToken, anchors, config: p.config, targetGifts: p.targetGifts },
        modeSettings,
      };
    });
}

/// The anchors placed in a running multi-PK round's positions, in position
/// order; null for any other mode or while no position holds an anchor.
export function multiPkActiveAnchorIds(snapshot: RuntimeSnapshot | null): string[] | null {
  if (snapshot?.mode !== "multi_pk" || !snapshot.multiPk) return null;
  const ids = [...snapshot.multiPk.positions]
    .sort((a, b) => a.position - b.position)
    .flatMap((p) => (p.anchorId ? [p.anchorId] : []));
  return ids.length ? ids : null;
}

/// Sends the previews whenever the presets, the session or the room change.
export function usePreviewSync() {
  const store = useAppStore();
  return watch(
    () => [store.presets, store.currentSession, store.currentRoom, store.userAnchors],
    () => {
      const snap = store.runtimeSnapshot;
      for (const payload of previewPayloads({
        presets: Array.isArray(store.presets) ? store.presets : [],
        accountAnchors: Array.isArray(store.userAnchors) ? store.userAnchors : [],
        room: store.currentRoom,
        liveHost: store.liveWs.hostName ?? null,
        session: store.currentSession,
        accessToken: store.user?.accessToken ?? null,
        activeMultiPkAnchorIds: multiPkActiveAnchorIds(snap),
        runningConfigId: snap?.configId === undefined ? null : String(snap.configId),
      })) {
        void Promise.resolve(callGroup("runtime", "syncLocalWidgetPreview", payload))
          .then((reply) => {
            if (reply && reply.success === false) console.warn("[preview-sync] failed", reply.error);
          })
          .catch((error) => console.warn("[preview-sync] failed", error));
      }
    },
    { immediate: true },
  );
}
