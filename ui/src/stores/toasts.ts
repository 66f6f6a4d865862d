// Notifications shown for a while in the corner.
import { defineStore } from "pinia";
import { ref } from "vue";

export interface Toast {
  id: number;
  title: string;
  text: string;
  kind: "success" | "error" | "tip";
}

export const useToasts = defineStore("toasts", () => {
  const toasts = ref<Toast[]>([]);
  let next = 1;
  function show(kind: Toast["kind"], title: string, text: string, ms = 4000) {
    const id = next++;
    toasts.value = [...toasts.value, { id, title, text, kind }];
    setTimeout(() => dismiss(id), ms);
    return id;
  }
  function dismiss(id: number) {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }
  return { toasts, show, dismiss };
});
