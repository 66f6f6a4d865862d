// Settings the panels change in the preset: merged into the mode's stored
// configuration and saved; a save whose answer lacks a changed value counts
// as failed (the server is too old to keep it).
import { sessionsApi, type Caller } from "../../../api/sessions";
import { t } from "../../../i18n";
import { presetRecord, type PanelPreset, type VendorRecord } from "../../../domain/preset_record";

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function merge(base: unknown, change: unknown): unknown {
  if (!isObject(change)) return change;
  const out: Record<string, unknown> = isObject(base) ? { ...base } : {};
  for (const [k, v] of Object.entries(change)) out[k] = merge(out[k], v);
  return out;
}

function kept(saved: unknown, change: unknown): boolean {
  if (!isObject(change)) return JSON.stringify(saved) === JSON.stringify(change);
  return Object.entries(change).every(([k, v]) => !!saved && typeof saved === "object" && k in saved && kept((saved as Record<string, unknown>)[k], v));
}

const chains = new Map<string, Promise<unknown>>();

/// Saves `change` into the mode part `modeKey` of the preset; answers the
/// returned preset or the error text. Saves of one preset run one after another.
export function saveQuickSetting(caller: Caller, preset: Pick<PanelPreset, "id" | "name" | "config">, modeKey: string, change: Record<string, unknown>) {
  const id = String(preset.id);
  const before = chains.get(id) ?? Promise.resolve();
  const run = before.then(async (): Promise<{ preset?: VendorRecord; error?: string }> => {
    const stored = preset.config?.[modeKey] ?? {};
    const answer = await sessionsApi.gameConfig(caller, id, { name: preset.name, [modeKey]: merge(stored, change) });
    if (!answer.success || !answer.data) return { error: answer.error || t("operationPanel.common.updateSettingsFailed") };
    const saved = presetRecord(answer.data)?.config?.[modeKey];
    if (!kept(saved, change)) return { error: t("operationPanel.common.serverTooOld") };
    return { preset: answer.data };
  });
  chains.set(id, run.catch(() => {}));
  return run;
}
