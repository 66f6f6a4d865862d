// Asking for a mailed verification code, and the 60-second wait before
// another may be asked for.
import { onScopeDispose, ref } from "vue";
import { answerFailureText, t } from "../i18n";
import { useToasts } from "../stores/toasts";

export const CODE_COOLDOWN_S = 60;

export interface CodeAnswer {
  success: boolean;
  error?: string;
  transport?: string;
}

export function useCooldown(seconds = CODE_COOLDOWN_S) {
  const toasts = useToasts();
  const left = ref(0);
  const sending = ref(false);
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
  /// Sends the code request unless the wait runs or a request is out; a
  /// sent code starts the wait. An answer that comes when `isCurrent` says
  /// no (the dialog was closed or moved on meanwhile) is dropped. True when
  /// a code was sent.
  async function send(request: () => Promise<CodeAnswer>, isCurrent: () => boolean = () => true): Promise<boolean> {
    if (left.value > 0 || sending.value) return false;
    sending.value = true;
    try {
      const answer = await request();
      if (!isCurrent()) return false;
      if (!answer.success) {
        toasts.show("error", t("error"), answerFailureText(answer, "sendVerificationCodeFailed"));
        return false;
      }
      toasts.show("success", t("success"), t("verificationCodeSent"));
      start();
      return true;
    } catch {
      if (isCurrent()) toasts.show("error", t("error"), t("networkError"));
      return false;
    } finally {
      sending.value = false;
    }
  }
  onScopeDispose(stop);
  return { left, sending, start, stop, send };
}
