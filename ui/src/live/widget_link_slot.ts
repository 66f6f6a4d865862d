// The widget link a tool panel shows in the status bar while it is open:
// the panel publishes its link and how to copy it, and clears it on leaving.
import { shallowRef } from "vue";

export interface WidgetLinkSlot {
  url: string;
  /// Copies the link and shows the panel's own notice; true when copied.
  copy: () => Promise<boolean>;
}

export const widgetLinkSlot = shallowRef<WidgetLinkSlot | null>(null);
