// Commands of this program beyond the channel table, reached the same way:
// the secret store that keeps the account's refresh token and the collector
// authorization out of the page's storage (main window only).
import type { CommandChannel } from "./channels";

export const EXTRA_COMMAND_CHANNELS: readonly CommandChannel[] = [
  { group: "secretStore", method: "read", channel: "secret-store-read", keys: ["payload"] },
  { group: "secretStore", method: "write", channel: "secret-store-write", keys: ["payload"] },
  { group: "secretStore", method: "delete", channel: "secret-store-delete", keys: ["payload"] },
];
