// The shell's page-side internals, as the program's window (and the test
// origin) install them before any page script runs.

import type { ElectronApi, Unlisten } from "./api_types";

export type { ElectronApi, Unlisten } from "./api_types";

export interface ShellInternals {
  readonly label: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /// Development only: a vendor base URL the program was started with.
  readonly devApiBaseUrl?: string | null;
}

declare global {
  interface Window {
    __ZELTO__?: ShellInternals;
    electronAPI?: ElectronApi;
  }
}

export function shellInternals(win: Window = window): ShellInternals | undefined {
  return win.__ZELTO__;
}
