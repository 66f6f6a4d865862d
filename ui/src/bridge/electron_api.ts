// `window.electronAPI`: the groups of methods over the channel table, plus
// the window controls, the file dialogs and the inert mock group.
import { COMMAND_CHANNELS, EVENT_CHANNELS, GROUPS, channelToCommand, commandArgs } from "./channels";
import { EXTRA_COMMAND_CHANNELS } from "./extra_channels";
import type { DialogGroup, DialogOptions, ElectronApi, FileFilter, MockLiveWsGroup, WindowGroup } from "./api_types";
import type { ShellInternals, Unlisten } from "./shell_api";

export const WINDOW_RESIZED_EVENT = "zelto://window-resized";
const MOCK_ONLY_IN_DEBUG = "mock-live-ws is only available in debug builds";

export function invokeChannel(shell: ShellInternals, channel: string, args: Record<string, unknown> = {}) {
  return shell.invoke(channelToCommand(channel), args);
}

/// Registers `handler` for `event`; the answer removes it, also when it is
/// called before the shell confirmed the registration.
export function subscribeChannel(shell: ShellInternals, event: string, handler: (payload: unknown) => void): Unlisten {
  let cancelled = false;
  let remove: Unlisten | null = null;
  shell.listen(event, (payload) => {
    if (!cancelled) handler(payload);
  }).then(
    (unlisten) => {
      if (cancelled) unlisten();
      else remove = unlisten;
    },
    () => {},
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (remove) {
      const r = remove;
      remove = null;
      r();
    }
  };
}

function reduceFilters(filters?: FileFilter[]) {
  return filters?.map((f) => ({ name: f.name, extensions: f.extensions }));
}

function windowGroup(shell: ShellInternals): WindowGroup {
  const isMaximized = async () => {
    try {
      return Boolean(await shell.invoke("plugin:window|is_maximized", {}));
    } catch {
      return false;
    }
  };
  return {
    minimize: async () => void (await shell.invoke("plugin:window|minimize", {})),
    maximize: async () => void (await shell.invoke("plugin:window|toggle_maximize", {})),
    close: async () => void (await shell.invoke("plugin:window|close", {})),
    isMaximized,
    onMaximizeChange(handler: (maximized: boolean) => void): Unlisten {
      let last: boolean | undefined;
      return subscribeChannel(shell, WINDOW_RESIZED_EVENT, async () => {
        let now: boolean;
        try {
          now = Boolean(await shell.invoke("plugin:window|is_maximized", {}));
        } catch {
          return;
        }
        if (now === last) return;
        last = now;
        handler(now);
      });
    },
  };
}

function dialogGroup(shell: ShellInternals): DialogGroup {
  return {
    async showSaveDialog(options: DialogOptions = {}) {
      const chosen = await shell.invoke("plugin:dialog|save", {
        options: { title: options.title, defaultPath: options.defaultPath, filters: reduceFilters(options.filters) },
      });
      return typeof chosen === "string" ? { canceled: false, filePath: chosen } : { canceled: true };
    },
    async showOpenDialog(options: DialogOptions = {}) {
      const properties = options.properties ?? [];
      const chosen = await shell.invoke("plugin:dialog|open", {
        options: {
          title: options.title,
          defaultPath: options.defaultPath,
          filters: reduceFilters(options.filters),
          directory: properties.includes("openDirectory"),
          multiple: properties.includes("multiSelections"),
        },
      });
      if (chosen === null || chosen === undefined) return { canceled: true, filePaths: [] };
      return { canceled: false, filePaths: (Array.isArray(chosen) ? chosen : [chosen]) as string[] };
    },
  };
}

function mockGroup(): MockLiveWsGroup {
  const refuse = async () => ({ success: false as const, error: MOCK_ONLY_IN_DEBUG });
  const nothing = () => () => {};
  return {
    openWindow: refuse,
    getState: refuse,
    connect: refuse,
    disconnect: refuse,
    startCollection: refuse,
    stopCollection: refuse,
    sendRandomGift: refuse,
    sendCustomGift: refuse,
    sendCustomMember: refuse,
    setAutoSend: refuse,
    getGiftPool: async () => ({ success: false as const, gifts: [] as [], viewers: [] as [] }),
    onState: nothing,
    onGenerated: nothing,
  };
}

type Method = (...args: never[]) => unknown;

/// The groups are filled from the channel table at run time; the unit tests
/// hold that table and the typed one (`api_types.ts`) to the same methods,
/// which is what makes the one cast at the end sound.
export function buildElectronApi(shell: ShellInternals): ElectronApi {
  const api: Record<string, Record<string, Method>> = {};
  for (const group of GROUPS) api[group] = {};
  Object.assign(api.window, windowGroup(shell));
  Object.assign(api.dialog, dialogGroup(shell));
  Object.assign(api.mockLiveWs, mockGroup());
  for (const entry of [...COMMAND_CHANNELS, ...EXTRA_COMMAND_CHANNELS]) {
    api[entry.group] ??= {};
    api[entry.group][entry.method] = (first?: unknown, second?: unknown) =>
      invokeChannel(shell, entry.channel, commandArgs(entry, first, second));
  }
  for (const entry of EVENT_CHANNELS) {
    // The close request carries nothing the page reads.
    const bare = entry.event === "browser-collect-close-request";
    api[entry.group][entry.method] = (handler: (payload?: unknown) => void) =>
      subscribeChannel(shell, entry.event, bare ? () => handler() : handler);
  }
  return api as unknown as ElectronApi;
}
