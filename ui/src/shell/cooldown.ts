// The 60-second wait before another verification code may be asked for.
import { onScopeDispose, ref } from "vue";

export const CODE_COOLDOWN_S = 60;

export function useCooldown(seconds = CODE_COOLDOWN_S) {
  const left = ref(0);
  let timer: ReturnType<typeof setInterval> | undefined;
  function stop() {
    clearInterval(timer);
    timer = undefined;
    left.value = 0;
  }
  function start() {
    stop();
    left.value = seconds;
    timer = setInterval(() => {
      left.value -= 1;
      if (left.value <= 0) stop();
    }, 1000);
  }
  onScopeDispose(stop);
  return { left, start, stop };
}
