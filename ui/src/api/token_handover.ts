// The account's access token handed to the native services, and taken back
// at sign-out: the calls run strictly one after another, in call order.
import { nativeGroup } from "../bridge/native";
import { callGroup } from "./native";

let chain: Promise<void> = Promise.resolve();

function enqueue(step: () => Promise<{ success: boolean; error?: string }>, failure: string) {
  // A page without the bridge has no native side to tell.
  if (!nativeGroup("authSession")) return chain;
  chain = chain.then(async () => {
    try {
      const answer = await step();
      if (answer && answer.success === false) console.warn(failure, answer.error);
    } catch (error) {
      console.warn(failure, error);
    }
  });
  return chain;
}

export function handOverAccessToken(accessToken: string | null | undefined): Promise<void> {
  if (!accessToken) return chain;
  return enqueue(() => callGroup("authSession", "updateAccessToken", { accessToken }), "[AuthSession] Failed to sync refreshed access token");
}

export function clearNativeUserState(): Promise<void> {
  return enqueue(() => callGroup("authSession", "clearUserState"), "[AuthSession] Failed to clear native user state");
}
