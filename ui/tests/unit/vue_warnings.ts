// Every Vue warning of a mounted component fails its test: a prop of the
// wrong type or a missing injection is a fault, in a fixture or in a page.
import { config } from "@vue/test-utils";
import { afterEach } from "vitest";

const warnings: string[] = [];
config.global.config.warnHandler = (message, _instance, trace) => void warnings.push(`${message}\n${trace}`);

afterEach(() => {
  if (!warnings.length) return;
  const seen = warnings.splice(0);
  throw new Error(`Vue warned ${seen.length} time(s):\n${seen.slice(0, 3).join("\n")}`);
});
