// The command contract between the pages and the backend: every command name, the keys of its
// arguments object, the type of its reply, and whether that reply is a text that itself holds JSON.
// The real bridge and the test bridge both go through `invoke` below; a test compares the names and
// argument keys with the backend's dispatcher table.

import { rawInvoke } from "./shell";

// ---- Records the commands answer with ------------------------------------------------------------

export interface FileInfo {
  path: string;
  name: string;
  size: number;
  modified: string;
  last_modified: number | null;
  classification_tags: string[];
}

export interface CategoryResult {
  name: string;
  file_count: number;
  size_bytes: number;
  size_gb: number;
  files: FileInfo[];
}

export interface ScanResult {
  total_files: number;
  total_size_bytes: number;
  total_size_gb: number;
  co2_grams: number;
  co2_kg: number;
  categories: CategoryResult[];
}

export interface ScanProgress {
  progress: number;
  message: string;
  files_scanned: number;
}

export interface StartupProgram {
  Name: string;
  DisplayName: string;
  Command: string;
  Location: string;
  User: string;
  Sources: string[];
  IsDisabled: boolean;
  Safety: string;
}

export interface InstalledApp {
  name: string;
  version: string;
  publisher: string;
  install_date: string;
  size_kb: number;
  install_location: string;
  uninstall_string: string;
  current_mw: number | null;
  running_pid_count: number;
  is_msix_uninstall: boolean;
  app_kind: "user_app" | "system_app" | "runtime";
  window_avg_mw: number | null;
  window_cpu_seconds: number;
  window_size_seconds: number;
}

export type HealthBand = "healthy" | "moderate" | "critical";
export type TrustLevel = "auto" | "ask" | "skip";

export interface AgentFileFilter {
  folders: string[];
  min_size_kb: number;
  min_age_days: number;
}

export interface AgentRunHistoryEntry {
  scanned_at: string;
  total_co2_savings_g: number;
  total_energy_savings_kwh: number;
  total_size_bytes: number;
  candidate_count: number;
}

export interface DailySummarySettings {
  enabled: boolean;
  time: string;
}

export interface SmartAlertsSettings {
  enabled: boolean;
  long_uptime: boolean;
  high_ram: boolean;
  high_cpu: boolean;
  high_gpu: boolean;
  bypass_quiet_hours: boolean;
}

export interface QuietHoursSettings {
  enabled: boolean;
  start: string;
  end: string;
}

export interface NotificationSettings {
  daily_summary: DailySummarySettings;
  smart_alerts: SmartAlertsSettings;
  quiet_hours: QuietHoursSettings;
}

/** The agent state as stored; fields the pages do not touch are passed back unchanged. */
export interface AgentState {
  schedule: "manual" | "daily" | "weekly";
  trust_files: TrustLevel;
  trust_startup: TrustLevel;
  trust_processes: TrustLevel;
  trust_system: TrustLevel;
  last_run: string | null;
  history: AgentRunHistoryEntry[];
  lifetime_co2_savings_g: number;
  lifetime_energy_savings_kwh: number;
  lifetime_runs: number;
  file_filter: AgentFileFilter;
  [other: string]: unknown;
}

export interface AgentFileCandidate {
  name: string;
  path: string;
  reason: string;
  size_bytes: number;
  co2_savings_g: number;
  recommended_action: string;
  last_modified: number | null;
}

export interface AgentStartupCandidate {
  name: string;
  raw_name: string;
  exe: string;
  reason: string;
  last_used_days_ago: number | null;
  co2_savings_g: number;
  recommended_action: string;
}

export interface AgentProcessCandidate {
  name: string;
  raw_name: string;
  pid: number;
  reason: string;
  watts: number;
  cpu_percent: number;
  ram_mb: number;
  co2_savings_g: number;
  recommended_action: string;
}

export interface AgentSystemSummary {
  cpu_temp_c: number | null;
  ram_used_percent: number;
  disk_used_percent: number;
  battery_health_percent: number | null;
  uptime_hours: number;
  overall_health: "good" | "warning" | "critical";
  ram_band: HealthBand;
  disk_band: HealthBand;
  uptime_band: HealthBand;
}

export interface AgentScanResult {
  files: AgentFileCandidate[];
  startup: AgentStartupCandidate[];
  processes: AgentProcessCandidate[];
  system: AgentSystemSummary;
  total_co2_savings_g: number;
  total_energy_savings_kwh: number;
  total_size_bytes: number;
  scanned_at: string;
}

export interface AgentPopupPayload {
  title: string;
  body: string;
  co2_g: number;
  energy_wh: number;
  annual_cost_eur: number;
  findings_count: number;
  mode: string | null;
}

export interface SmartAlertPayload {
  kind: string;
  title: string;
  subtitle: string;
}

export interface DailyPreview {
  kind: "first_run" | "all_clear" | "ready";
  title: string;
  body: string;
  tile_line_1: string;
  tile_line_2: string;
  tone: string;
  template_index: number;
}

export interface CpuRealtimeWatts {
  current_watts: number;
  utilization_pct: number;
  accumulated_joules_today: number;
  accumulated_joules_30d: number;
}

export interface GpuEnergyStatus {
  source: "nvidia" | "intel_igpu" | "unavailable";
  current_watts: number;
  utilization_pct: number;
  accumulated_joules_today: number;
  accumulated_joules_30d: number;
}

export interface NetworkActivity {
  current_download_mbps: number;
  current_upload_mbps: number;
  total_download_mb_today: number;
  total_upload_mb_today: number;
}

export interface GpuInfo {
  names: string[];
  source: string;
}

export interface BatteryReport {
  present: boolean;
  design_capacity_mwh: number | null;
  full_charge_capacity_mwh: number | null;
  health_percent: number | null;
  cycle_count: number | null;
  charge_percent: number | null;
  status: string | null;
}

export interface BatteryInfo extends BatteryReport {
  estimated_hours_remaining: number | null;
}

export type SmartStatus = "healthy" | "warning" | "critical" | "unknown";

export interface DeviceHealth {
  age_years: number | null;
  age_signal_source: string | null;
  thermal_throttling_active: boolean;
  thermal_throttling_minutes_30d: number;
  uptime_hours_30d_avg: number;
  ssd_smart_status: SmartStatus | null;
  ssd_wear_percent: number | null;
  ssd_power_on_hours: number | null;
}

export interface ComponentTemperature {
  label: string;
  temperature_c: number | null;
  max_c: number | null;
}

export interface LiveSystemMetrics {
  cpu: { name: string; cores: number; physical_cores: number; usage_percent: number; per_core: unknown[] };
  cpu_cores: number[];
  memory: { total_gb: number; used_gb: number; available_gb: number; usage_percent: number };
  disks: {
    name: string;
    mount_point: string;
    total_gb: number;
    used_gb: number;
    available_gb: number;
    usage_percent: number;
  }[];
  networks: unknown[];
  uptime_seconds: number;
  battery: unknown;
}

export interface LiveProcess {
  pid: number;
  name: string;
  cpu_percent: number;
  memory_mb: number;
  disk_read_bytes: number;
  disk_write_bytes: number;
  status: string;
  run_time_seconds: number;
}

export interface RunningProcess {
  CpuSeconds: number;
  Id: number;
  MemoryMB: number;
  Name: string;
  Path: string;
}

export interface DetailedProcess {
  Name: string;
  Id: number;
  MemoryMB: number;
  CpuSeconds: number;
  HasWindow: boolean;
  Path: string;
  DisplayName: string;
  WindowTitle: string;
  Company: string;
  ProductName: string;
  Safety: string;
}

export interface FolderSize {
  name: string;
  path: string;
  size_gb: number;
}

export interface SystemHealthThresholds {
  ram_healthy_max_pct: number;
  ram_moderate_max_pct: number;
  cpu_healthy_max_pct: number;
  cpu_moderate_max_pct: number;
  gpu_healthy_max_pct: number;
  gpu_moderate_max_pct: number;
  disk_healthy_max_pct: number;
  disk_moderate_max_pct: number;
  uptime_healthy_max_hours: number;
  uptime_moderate_max_hours: number;
}

export interface SystemHealthScore {
  overall_score: number;
  score_band: "healthy" | "good" | "moderate" | "needs_attention";
  overall_band: HealthBand;
  cpu_band: HealthBand;
  ram_band: HealthBand;
  uptime_band: HealthBand;
  gpu_band: HealthBand | null;
  disk_band: HealthBand | null;
  cpu_usage_percent: number;
  ram_usage_percent: number;
  gpu_usage_percent: number | null;
  disk_usage_percent: number | null;
  uptime_hours: number;
  thresholds: SystemHealthThresholds;
}

export interface SleepHibernateStats {
  total_sleep_hours: number;
  total_shutdown_hours: number;
  total_active_hours: number;
  fast_startup_detected: boolean;
  estimated_sleep_energy_kwh: number;
  estimated_sleep_co2_grams: number;
  estimated_yearly_waste_kwh: number;
  estimated_yearly_waste_co2_kg: number;
}

export interface AppSnapshot {
  name: string;
  product_name: string;
  memory_mb: number;
  cpu_seconds: number;
  co2_mg_per_day: number;
  instances: number;
}

export interface DailySnapshot {
  date: string;
  uptime_hours: number;
  total_memory_gb: number;
  used_memory_gb: number;
  top_apps: AppSnapshot[];
  top_background: AppSnapshot[];
  total_co2_grams: number;
  snapshot_time: string;
}

/** The system information record; an empty object on Linux. */
export type SystemInfo = Record<string, unknown>;

/** The deep energy scan's report; no page reads it. */
export type DeepEnergyScan = Record<string, unknown>;

// ---- The contract --------------------------------------------------------------------------------

type NoArgs = Record<never, never>;

/**
 * One entry per command: `args` is the arguments object, `reply` the parsed reply, and `jsonText`
 * marks the commands whose reply is a text holding JSON (`invoke` parses those).
 */
export interface Commands {
  // Shell
  show_window: { args: NoArgs; reply: null; jsonText: false };
  is_autostart: { args: NoArgs; reply: boolean; jsonText: false };
  quit_app: { args: NoArgs; reply: null; jsonText: false };
  restart_system: { args: NoArgs; reply: null; jsonText: false };
  restart_computer: { args: NoArgs; reply: null; jsonText: false };
  shutdown_computer: { args: NoArgs; reply: null; jsonText: false };
  send_support_email: { args: { name: string; email: string; message: string }; reply: null; jsonText: false };
  // Cleanup and software control
  quick_scan_files: { args: NoArgs; reply: ScanResult; jsonText: false };
  scan_files: { args: { path: string }; reply: ScanResult; jsonText: false };
  stop_scan: { args: NoArgs; reply: null; jsonText: false };
  get_default_scan_path: { args: NoArgs; reply: string; jsonText: false };
  move_to_recycle_bin: { args: { paths: string[] }; reply: string[]; jsonText: false };
  delete_permanently: { args: { paths: string[] }; reply: string[]; jsonText: false };
  empty_recycle_bin_item: { args: { path: string }; reply: null; jsonText: false };
  open_file_location: { args: { path: string }; reply: null; jsonText: false };
  get_startup_programs: { args: NoArgs; reply: StartupProgram[]; jsonText: true };
  toggle_startup_program: { args: { name: string; enabled: boolean }; reply: string; jsonText: false };
  enable_autostart: { args: NoArgs; reply: null; jsonText: false };
  get_installed_apps: { args: NoArgs; reply: InstalledApp[]; jsonText: false };
  uninstall_app: { args: { uninstallString: string }; reply: null; jsonText: false };
  dump_apps_audit: { args: NoArgs; reply: null; jsonText: false };
  // Agent state
  get_agent_state: { args: NoArgs; reply: AgentState; jsonText: false };
  save_agent_state: { args: { state: AgentState }; reply: null; jsonText: false };
  save_agent_run: { args: { result: AgentScanResult }; reply: AgentState; jsonText: false };
  reset_file_filter: { args: NoArgs; reply: AgentState; jsonText: false };
  get_notification_settings: { args: NoArgs; reply: NotificationSettings; jsonText: false };
  update_notification_settings: { args: { settings: NotificationSettings }; reply: null; jsonText: false };
  pick_folder: { args: NoArgs; reply: string | null; jsonText: false };
  set_user_grid_intensity: { args: { gPerKwh: number }; reply: null; jsonText: false };
  // Monitoring, energy and history
  begin_cpu_sampling: { args: NoArgs; reply: null; jsonText: false };
  get_cpu_realtime_watts: { args: NoArgs; reply: CpuRealtimeWatts; jsonText: false };
  get_gpu_energy_status: { args: NoArgs; reply: GpuEnergyStatus; jsonText: false };
  get_network_activity: { args: NoArgs; reply: NetworkActivity; jsonText: false };
  get_gpu_info: { args: NoArgs; reply: GpuInfo; jsonText: false };
  get_battery_info: { args: NoArgs; reply: BatteryInfo; jsonText: false };
  get_battery_report: { args: NoArgs; reply: BatteryReport; jsonText: false };
  get_device_health: { args: NoArgs; reply: DeviceHealth; jsonText: false };
  get_component_temperatures: { args: NoArgs; reply: ComponentTemperature[]; jsonText: true };
  get_live_system_metrics: { args: NoArgs; reply: LiveSystemMetrics; jsonText: true };
  get_running_processes: { args: NoArgs; reply: RunningProcess[]; jsonText: true };
  get_live_processes: { args: NoArgs; reply: LiveProcess[]; jsonText: true };
  get_detailed_processes: { args: NoArgs; reply: DetailedProcess[]; jsonText: true };
  kill_process: { args: { pid: number }; reply: null; jsonText: false };
  get_storage_breakdown: { args: NoArgs; reply: FolderSize[]; jsonText: false };
  get_system_health_score: { args: NoArgs; reply: SystemHealthScore; jsonText: false };
  get_system_info: { args: NoArgs; reply: SystemInfo; jsonText: true };
  get_sleep_hibernate_stats: { args: NoArgs; reply: SleepHibernateStats; jsonText: false };
  get_active_power_mode: { args: NoArgs; reply: string; jsonText: false };
  set_power_mode: { args: { mode: string }; reply: null; jsonText: false };
  run_deep_energy_scan: { args: { carbonIntensityGco2Kwh: number }; reply: DeepEnergyScan; jsonText: true };
  save_daily_snapshot: { args: NoArgs; reply: string; jsonText: false };
  save_snapshot_on_exit: { args: NoArgs; reply: string; jsonText: false };
  get_weekly_snapshots: { args: NoArgs; reply: DailySnapshot[]; jsonText: false };
  backfill_weekly_uptime: { args: NoArgs; reply: number; jsonText: false };
  // Agent automation
  run_agent_scan: { args: { gridIntensityGCo2PerKwh: number }; reply: AgentScanResult; jsonText: false };
  show_agent_popup: { args: { payload: AgentPopupPayload }; reply: null; jsonText: false };
  close_popup: { args: NoArgs; reply: null; jsonText: false };
  popup_open_main_at_agent: { args: NoArgs; reply: null; jsonText: false };
  trigger_show_popup_now: { args: NoArgs; reply: null; jsonText: false };
  trigger_smart_alert_check: { args: NoArgs; reply: SmartAlertPayload | null; jsonText: false };
  agent_daily_preview: { args: { tone?: string | null }; reply: DailyPreview; jsonText: false };
  trigger_daily_summary_now: { args: { tone?: string | null }; reply: string; jsonText: false };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];

type JsonTextCommand = { [K in CommandName]: Commands[K]["jsonText"] extends true ? K : never }[CommandName];

/**
 * The argument keys of every command, in the backend's declared order. Kept as data so the test can
 * compare it with the dispatcher table; `satisfies` keeps it in step with `Commands`.
 */
export const COMMAND_ARG_KEYS = {
  show_window: [],
  is_autostart: [],
  quit_app: [],
  restart_system: [],
  restart_computer: [],
  shutdown_computer: [],
  send_support_email: ["name", "email", "message"],
  quick_scan_files: [],
  scan_files: ["path"],
  stop_scan: [],
  get_default_scan_path: [],
  move_to_recycle_bin: ["paths"],
  delete_permanently: ["paths"],
  empty_recycle_bin_item: ["path"],
  open_file_location: ["path"],
  get_startup_programs: [],
  toggle_startup_program: ["name", "enabled"],
  enable_autostart: [],
  get_installed_apps: [],
  uninstall_app: ["uninstallString"],
  dump_apps_audit: [],
  get_agent_state: [],
  save_agent_state: ["state"],
  save_agent_run: ["result"],
  reset_file_filter: [],
  get_notification_settings: [],
  update_notification_settings: ["settings"],
  pick_folder: [],
  set_user_grid_intensity: ["gPerKwh"],
  begin_cpu_sampling: [],
  get_cpu_realtime_watts: [],
  get_gpu_energy_status: [],
  get_network_activity: [],
  get_gpu_info: [],
  get_battery_info: [],
  get_battery_report: [],
  get_device_health: [],
  get_component_temperatures: [],
  get_live_system_metrics: [],
  get_running_processes: [],
  get_live_processes: [],
  get_detailed_processes: [],
  kill_process: ["pid"],
  get_storage_breakdown: [],
  get_system_health_score: [],
  get_system_info: [],
  get_sleep_hibernate_stats: [],
  get_active_power_mode: [],
  set_power_mode: ["mode"],
  run_deep_energy_scan: ["carbonIntensityGco2Kwh"],
  save_daily_snapshot: [],
  save_snapshot_on_exit: [],
  get_weekly_snapshots: [],
  backfill_weekly_uptime: [],
  run_agent_scan: ["gridIntensityGCo2PerKwh"],
  show_agent_popup: ["payload"],
  close_popup: [],
  popup_open_main_at_agent: [],
  trigger_show_popup_now: [],
  trigger_smart_alert_check: [],
  agent_daily_preview: ["tone"],
  trigger_daily_summary_now: ["tone"],
} as const satisfies { [K in CommandName]: readonly (keyof ArgsOf<K>)[] };

/** The commands whose reply is a text holding JSON. */
export const JSON_TEXT_COMMANDS = [
  "get_startup_programs",
  "get_component_temperatures",
  "get_live_system_metrics",
  "get_running_processes",
  "get_live_processes",
  "get_detailed_processes",
  "get_system_info",
  "run_deep_energy_scan",
] as const satisfies readonly JsonTextCommand[];

// Fails to compile when a command is marked `jsonText: true` but missing from the list above.
const jsonTextListComplete: Exclude<JsonTextCommand, (typeof JSON_TEXT_COMMANDS)[number]> extends never ? true : never =
  true;
void jsonTextListComplete;

type ArgsParam<K extends CommandName> = keyof ArgsOf<K> extends never ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

const JSON_TEXT = new Set<string>(JSON_TEXT_COMMANDS);

/**
 * Invokes a command and resolves with its reply; rejects with the backend's error text. A reply that
 * is a text holding JSON is parsed here, and a text that does not parse rejects like a failed call;
 * each caller decides what a failure means for its view.
 */
export async function invoke<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<ReplyOf<K>> {
  const reply = await rawInvoke<unknown>(name, (args[0] ?? {}) as Record<string, unknown>);
  if (!JSON_TEXT.has(name)) return reply as ReplyOf<K>;
  if (typeof reply !== "string") throw new Error(`${name} answered ${typeof reply}, not a JSON text`);
  return JSON.parse(reply) as ReplyOf<K>;
}
