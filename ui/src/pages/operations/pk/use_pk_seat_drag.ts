// Dragging the sides: the defender, the attacker and the waiting anchors are
// items of one group whose ids name the zone ("defender", "attacker",
// "wait:<id>", "waiting-list"). A drop sets the roster by the host's hand;
// none while a round is on.
import type { Ref } from "vue";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { useReorderDrag } from "../../../components/reorder_drag";
import { dropOnRoster, type PkDrag, type PkDropTarget, type PkRoster } from "./pk_roster";

export interface PkSeatDragOptions {
  roster: Ref<PkRoster>;
  manualRoster: Ref<boolean>;
  manualActive: Ref<boolean>;
  locked: Readonly<Ref<boolean>>;
  running: Readonly<Ref<boolean>>;
}

export function usePkSeatDrag(options: PkSeatDragOptions) {
  const { roster, manualRoster, manualActive, locked, running } = options;
  const toasts = useToasts();
  function dragOf(id: string): PkDrag | null {
    if (id === "defender" || id === "attacker") {
      const anchorId = id === "defender" ? roster.value.defenderId : roster.value.attackerId;
      return anchorId ? { anchorId, source: id } : null;
    }
    return id.startsWith("wait:") ? { anchorId: id.slice(5), source: "waiting" } : null;
  }
  function targetOf(id: string): PkDropTarget | null {
    if (id === "defender" || id === "attacker") return { zone: id };
    if (id === "waiting-list") return { zone: "waiting-list" };
    return id.startsWith("wait:") ? { zone: "waiting-item", anchorId: id.slice(5) } : null;
  }
  return useReorderDrag("pk-seat", {
    locked: () => locked.value,
    onDrop: ({ dragged, target }) => {
      if (running.value) return void toasts.show("tip", t("tip"), t("operationPanel.pk.cannotAdjustSidesDuringRound"));
      const drag = dragOf(dragged);
      const where = targetOf(target);
      if (!drag || !where) return;
      const result = dropOnRoster(roster.value, drag, where);
      if (!result) return;
      roster.value = result.roster;
      manualRoster.value = true;
      if (result.sidesChanged) manualActive.value = true;
    },
  });
}
