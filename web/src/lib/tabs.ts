// The tabs of the main window. The first eight are the sidebar's; "profile" and "settings" are
// reached from the account menu.

export const SIDEBAR_TABS = [
  { id: "dashboard", label: "Dashboard" },
  { id: "agent", label: "Agent" },
  { id: "clean", label: "Cleaning" },
  { id: "activity", label: "Activity" },
  { id: "system", label: "System" },
  { id: "battery", label: "Battery" },
  { id: "apps", label: "Apps" },
  { id: "insights", label: "Insights" },
] as const;

export type SidebarTabId = (typeof SIDEBAR_TABS)[number]["id"];
export type TabId = SidebarTabId | "profile" | "settings";
