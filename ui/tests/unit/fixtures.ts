// Partial records for the cases that need only a few of a record's keys.
import type { RuntimeSnapshot } from "../../src/bridge/runtime_snapshot";
import type { PresetRecord } from "../../src/domain/preset_record";
import type { StoredSession } from "../../src/domain/session";

export const session = (fields: Partial<StoredSession> | Record<string, unknown>) => fields as StoredSession;
export const snapshot = (fields: Partial<RuntimeSnapshot> | Record<string, unknown>) => fields as RuntimeSnapshot;
export const preset = (fields: Partial<PresetRecord> | Record<string, unknown>) => fields as PresetRecord;
export const snapshotOrNull = (fields: object | null) => fields as RuntimeSnapshot | null;
