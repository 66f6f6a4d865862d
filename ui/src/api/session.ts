// What the request client needs of the signed-in account. The container
// binds itself here when it is created; until then nobody is signed in.

export interface ServerTimeBase {
  serverMs: number;
  monoMs: number;
}

export interface SessionBinding {
  userId(): string | null;
  accessToken(): string | null;
  refreshToken(): string | null;
  language(): string | null;
  /// New tokens of `userId` (only called while that account is signed in).
  storeTokens(userId: string, accessToken: string, refreshToken: string): void;
  /// The session ended: the account is cleared (and with it the native side).
  signOut(): void;
  serverTimeBase(): ServerTimeBase | null;
  setServerTimeBase(base: ServerTimeBase): void;
}

const nobody: SessionBinding = {
  userId: () => null,
  accessToken: () => null,
  refreshToken: () => null,
  language: () => null,
  storeTokens: () => {},
  signOut: () => {},
  serverTimeBase: () => null,
  setServerTimeBase: () => {},
};

let binding: SessionBinding = nobody;

export function bindSession(next: SessionBinding | null) {
  binding = next ?? nobody;
}

export const session: SessionBinding = {
  userId: () => binding.userId(),
  accessToken: () => binding.accessToken(),
  refreshToken: () => binding.refreshToken(),
  language: () => binding.language(),
  storeTokens: (u, a, r) => binding.storeTokens(u, a, r),
  signOut: () => binding.signOut(),
  serverTimeBase: () => binding.serverTimeBase(),
  setServerTimeBase: (b) => binding.setServerTimeBase(b),
};
