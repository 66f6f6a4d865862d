// The preset's configuration reaches the panels and pages typed by mode:
// these cases fail the type check when a read falls back to `any`.
import { describe, expectTypeOf, it } from "vitest";
import type { PkConfig, Stored } from "../../src/domain/mode_configs";
import { presetOfVendor, presetRecord, type PresetRecord } from "../../src/domain/preset_record";
import { isRecord } from "../../src/domain/sub_records";

describe("the preset's configuration types", () => {
  it("give the deck's panels each mode's part typed, and open values as unknown", () => {
    const stored = presetOfVendor({ gameMode: "PK", configJson: JSON.stringify({ pk: { countdownDuration: 90 } }) }, () => ({}));
    const panel = presetRecord(stored);
    expectTypeOf(panel.config.pk).toEqualTypeOf<Stored<PkConfig> | undefined>();
    expectTypeOf(panel.config.pk?.revive?.delayRules).toEqualTypeOf<{ triggerPercent?: number; delaySeconds?: number }[] | undefined>();
    expectTypeOf(panel.config.pk?.countdownDuration).not.toBeAny();
    expectTypeOf<PresetRecord["config"]>().not.toBeAny();
    // A key the mode does not name is kept as stored, and read as unknown.
    expectTypeOf(panel.config.pk?.someOlderKey).toBeUnknown();
    const value: unknown = {};
    if (isRecord(value)) expectTypeOf(value.anything).toBeUnknown();
  });
});
