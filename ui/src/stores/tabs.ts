// The four navigation tabs and the pages they show.
import { MODES } from "./app";

export const TABS = [
  { id: "home", key: "restyle.navHome" },
  { id: "team_settings", key: "restyle.navTeamSettings" },
  { id: "extras", key: "restyle.navExtras" },
  { id: "reports", key: "restyle.navReports" },
] as const;
export type TabId = (typeof TABS)[number]["id"];

export function isMode(value: unknown): boolean {
  return typeof value === "string" && (MODES as readonly string[]).includes(value);
}

export function tabToActiveTab(tab: TabId, currentPresetMode: unknown): string {
  switch (tab) {
    case "home":
      return "operations";
    case "reports":
      return "reports";
    case "extras":
      return "additional_features";
    case "team_settings":
      return isMode(currentPresetMode) ? (currentPresetMode as string) : "free";
  }
}

export function activeTabToTab(activeTab: string): TabId {
  if (activeTab === "reports") return "reports";
  if (activeTab === "additional_features") return "extras";
  if (isMode(activeTab)) return "team_settings";
  return "home";
}
