// Which component draws each tab. To add a view, import it from its own folder and put it in
// place of its `emptyView` line; the frame needs no other change.

import type { ComponentType } from "react";
import type { TabId } from "../lib/tabs";
import { ProfileView } from "./profile/ProfileView";
import { ActivityView } from "./activity/View";
import { AgentView } from "./agent/View";
import { CleaningView } from "./cleaning/View";
import { DashboardView } from "./dashboard/View";
import { AppsView } from "./apps/View";
import { SystemView } from "./system/View";
import { BatteryView } from "./battery/View";
import { InsightsView } from "./insights/View";
import { SettingsView } from "./settings/View";

export const VIEWS: Record<TabId, ComponentType> = {
  dashboard: DashboardView,
  agent: AgentView,
  clean: CleaningView,
  activity: ActivityView,
  system: SystemView,
  battery: BatteryView,
  apps: AppsView,
  insights: InsightsView,
  profile: ProfileView,
  settings: SettingsView,
};

/** The view of a tab id; any unknown id shows the Dashboard. */
export function viewFor(tab: string): ComponentType {
  return Object.prototype.hasOwnProperty.call(VIEWS, tab) ? VIEWS[tab as TabId] : VIEWS.dashboard;
}
