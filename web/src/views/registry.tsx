// Which component draws each tab. To add a view, import it from its own folder and put it in
// place of its `emptyView` line; the frame needs no other change.

import type { ComponentType } from "react";
import type { TabId } from "../lib/tabs";
import { emptyView } from "./EmptyView";
import { ProfileView } from "./profile/ProfileView";
import { ActivityView } from "./activity/View";
import { CleaningView } from "./cleaning/View";
import { DashboardView } from "./dashboard/View";

export const VIEWS: Record<TabId, ComponentType> = {
  dashboard: DashboardView,
  agent: emptyView("Agent"),
  clean: CleaningView,
  activity: ActivityView,
  system: emptyView("System"),
  battery: emptyView("Battery"),
  apps: emptyView("Apps"),
  insights: emptyView("Insights"),
  profile: ProfileView,
  settings: emptyView("Settings"),
};

/** The view of a tab id; any unknown id shows the Dashboard. */
export function viewFor(tab: string): ComponentType {
  return Object.prototype.hasOwnProperty.call(VIEWS, tab) ? VIEWS[tab as TabId] : VIEWS.dashboard;
}
