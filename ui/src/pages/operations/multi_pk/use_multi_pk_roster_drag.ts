// The multi-PK roster by dragging: a waiting anchor onto a position,
// positions onto each other, or the waiting list reordered. A change
// outside a round goes to the runtime at once and is taken back when the
// runtime refuses it.
import type { Ref } from "vue";
import type { JsonObject } from "../../../bridge/api_types";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { reorderedIds, useReorderDrag } from "../../../components/reorder_drag";
import { runtimeCall, type RoundLifeCycle } from "../shared/use_round_life_cycle";
import { dropOnSlot } from "../pk/pk_roster";

export interface RosterDragOptions {
  cycle: Pick<RoundLifeCycle, "session">;
  status: RoundLifeCycle["status"];
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  locked: Readonly<Ref<boolean>>;
  running: Readonly<Ref<boolean>>;
  /// The anchors in the positions, and the host's choice of them.
  active: Readonly<Ref<string[]>>;
  selection: Ref<string[]>;
  waiting: Readonly<Ref<string[]>>;
  waitingOrder: Ref<string[]>;
  modeSettings: () => JsonObject;
}

export function useMultiPkRosterDrag(options: RosterDragOptions) {
  const { cycle, status, snap, locked, running, active, selection, waiting, waitingOrder, modeSettings } = options;
  const toasts = useToasts();
  return useReorderDrag("multi-pk", {
    locked: () => locked.value,
    onDrop: async ({ dragged, target }) => {
      if (running.value) return void toasts.show("tip", t("tip"), t("operationPanel.multiPk.cannotAdjustRosterDuringRound"));
      const anchorId = dragged.startsWith("slot:") ? active.value[Number(dragged.slice(5))] : dragged.slice(5);
      if (!anchorId) return;
      if (target.startsWith("wait:") && dragged.startsWith("wait:")) {
        const ids = reorderedIds(waiting.value, anchorId, target.slice(5));
        if (ids) waitingOrder.value = ids;
        return;
      }
      if (!target.startsWith("slot:")) return;
      const next = dropOnSlot(active.value, anchorId, Number(target.slice(5)));
      if (!next) return;
      const before = [...selection.value];
      selection.value = next;
      if (status.value === "ended" || !cycle.session.value || !snap.value) return;
      const reply = await runtimeCall("updateModeSettings", modeSettings());
      if (!reply.success) {
        selection.value = before;
        toasts.show("error", t("error"), reply.error || t("operationPanel.multiPk.syncRosterFailed"));
      }
    },
  });
}
