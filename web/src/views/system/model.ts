// The System view's pure parts: band colours and words, the uptime texts, the live footprint, the
// processor groups, the memory groups, the storage rows, the network summary and the chips.

import type {
  CpuRealtimeWatts,
  FolderSize,
  GpuEnergyStatus,
  LiveProcess,
  NetworkActivity,
  SystemHealthScore,
} from "../../bridge/commands";
import type { BadgeTone } from "../../components/Badge";
import type { GridIntensityResolution } from "../../carbon/model";

export const GREEN = "#1ECB77";
export const AMBER = "#F59E0B";
export const RED = "#EF4444";

/** Colour and badge tone of a resource band; anything but "healthy" and "moderate" counts as critical. */
export function bandStyle(band: string | null | undefined): { color: string; tone: BadgeTone } {
  if (band === "healthy") return { color: GREEN, tone: "healthy" };
  if (band === "moderate") return { color: AMBER, tone: "warning" };
  return { color: RED, tone: "critical" };
}

/** Headline badge and ring colour of the score band; an absent band counts as "good". */
export function scoreBadge(band: SystemHealthScore["score_band"] | null | undefined): { text: string; tone: BadgeTone; ring: string } {
  switch (band ?? "good") {
    case "healthy":
      return { text: "Healthy", tone: "healthy", ring: GREEN };
    case "moderate":
      return { text: "Moderate", tone: "warning", ring: AMBER };
    case "needs_attention":
      return { text: "Needs Attention", tone: "critical", ring: RED };
    default:
      return { text: "Good", tone: "healthy", ring: GREEN };
  }
}

type Words = { critical: string; moderate: string; healthy: string };
export const CPU_WORDS: Words = { critical: "heavy", moderate: "moderate", healthy: "light" };
export const RAM_WORDS: Words = { critical: "high", moderate: "moderate", healthy: "healthy" };
export const DISK_WORDS: Words = { critical: "critical", moderate: "getting full", healthy: "healthy" };
export const UPTIME_WORDS: Words = { critical: "critical", moderate: "moderate", healthy: "healthy" };

/** The summary's word for a band; an absent band reads as healthy. */
export function bandWord(band: string | null | undefined, words: Words): string {
  const b = band ?? "healthy";
  if (b === "critical") return words.critical;
  if (b === "moderate") return words.moderate;
  if (b === "healthy") return words.healthy;
  // The uptime line names every other value "critical"; the others fall back to their quiet word.
  return words === UPTIME_WORDS ? words.critical : words.healthy;
}

/** The badge text of a resource card: "Healthy", "Moderate" (storage: "Getting full") or "Critical". */
export function badgeText(band: string | null | undefined, storage = false): string {
  if (band === "healthy") return "Healthy";
  if (band === "moderate") return storage ? "Getting full" : "Moderate";
  return "Critical";
}

/** The uptime split the way the view shows it: minutes under an hour, hours and minutes under a day, else days and hours. */
export function uptimeParts(seconds: number): [number, string][] {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (s < 3600) return [[minutes, "m"]];
  if (s < 86400) return [
    [hours, "h "],
    [minutes, "m"],
  ];
  return [
    [days, "d "],
    [hours, "h"],
  ];
}

/** "59m", "5h 3m", "2d 4h". */
export function shortUptime(seconds: number): string {
  return uptimeParts(seconds)
    .map(([n, unit]) => `${n}${unit}`)
    .join("");
}

export function uptimeDays(seconds: number): number {
  return Math.floor(Math.max(0, seconds) / 86400);
}

/** "Less than a day", "1 day running", "3 days running". */
export function uptimeDetail(seconds: number): string {
  const d = uptimeDays(seconds);
  if (d < 1) return "Less than a day";
  return `${d} day${d === 1 ? "" : "s"} running`;
}

/** The uptime bar: days (with their fraction) out of seven, at most full. */
export function uptimeBarPercent(seconds: number): number {
  return Math.min(100, (Math.max(0, seconds) / 86400 / 7) * 100);
}

/** The subtitle of the processor card: "name · 4c/8t". */
export function cpuSubtitle(cpu: { name: string; physical_cores: number; cores: number }): string {
  return `${cpu.name} · ${cpu.physical_cores}c/${cpu.cores}t`;
}

/** The subtitle of the graphics card: the first name ("(and N more)"), else what the source says, else the loading word. */
export function gpuSubtitle(names: string[], status: GpuEnergyStatus | null, loadingWord: string): string {
  if (names.length > 0) return names.length > 1 ? `${names[0]} (and ${names.length - 1} more)` : names[0];
  if (!status) return loadingWord;
  if (status.source === "nvidia") return "NVIDIA GPU";
  if (status.source === "intel_igpu") return "Intel iGPU";
  return "Not detected";
}

/** The live footprint: watts now, grams per hour at `g` g/kWh, and grams today from today's joules. */
export function footprint(cpu: CpuRealtimeWatts | null, gpu: GpuEnergyStatus | null, g: number) {
  const wattsNow = (cpu?.current_watts ?? 0) + (gpu?.current_watts ?? 0);
  const kwhToday = ((cpu?.accumulated_joules_today ?? 0) + (gpu?.accumulated_joules_today ?? 0)) / 3_600_000;
  return { wattsNow, gramsPerHour: (wattsNow * g) / 1000, gramsToday: kwhToday * g };
}

/** The sentence under the footprint naming where the grid intensity comes from. */
export function footprintNote(r: Pick<GridIntensityResolution, "gPerKwh" | "country" | "countryName" | "countryIntensityG" | "provider" | "tierLabel">): string {
  if (!r.country) return `Based on global grid average (${Math.round(r.gPerKwh)} g CO2/kWh).`;
  const c = Math.round(r.countryIntensityG ?? r.gPerKwh);
  if (r.provider && r.tierLabel)
    return `Based on ${r.countryName} grid intensity (${c} g CO2/kWh) and your provider ${r.provider} (Tier ${r.tierLabel}).`;
  return `Based on ${r.countryName} grid intensity (${c} g CO2/kWh).`;
}

export const TDP_REFERENCE_W = 28;

/** The colour of a group's mean use: red from 70, amber from 40, else green. */
export function meanColor(mean: number): string {
  if (mean >= 70) return "#ef4444";
  if (mean >= 40) return "#fbbf24";
  return GREEN;
}

export interface CoreGroup {
  cores: number;
  mean: number;
  watts: number;
  color: string;
}

/** Performance and efficiency groups by position: all performance under 4 cores, else the first two. */
export function coreGroups(usage: number[]): { performance: CoreGroup; efficiency: CoreGroup } {
  const perf = usage.length < 4 ? usage : usage.slice(0, 2);
  const eff = usage.length < 4 ? [] : usage.slice(2);
  const group = (list: number[], share: number): CoreGroup => {
    const mean = list.length ? list.reduce((a, b) => a + b, 0) / list.length : 0;
    return { cores: list.length, mean, watts: (mean / 100) * TDP_REFERENCE_W * share, color: meanColor(mean) };
  };
  return { performance: group(perf, 0.65), efficiency: group(eff, 0.35) };
}

export const PROCESS_FRIENDLY_NAMES: Readonly<Record<string, string>> = {
  "chrome.exe": "Google Chrome",
  "msedge.exe": "Microsoft Edge",
  "msedgewebview2.exe": "Microsoft Edge (WebView)",
  "firefox.exe": "Firefox",
  "explorer.exe": "Windows Explorer",
  "duckduckgo.exe": "DuckDuckGo",
  "code.exe": "VS Code",
  "teams.exe": "Microsoft Teams",
  "slack.exe": "Slack",
  "discord.exe": "Discord",
  "spotify.exe": "Spotify",
  "zoom.exe": "Zoom",
  "outlook.exe": "Outlook",
  "winword.exe": "Microsoft Word",
  "excel.exe": "Microsoft Excel",
  "powerpnt.exe": "Microsoft PowerPoint",
  "acrobat.exe": "Adobe Acrobat",
  "figma.exe": "Figma",
  "notion.exe": "Notion",
  "onedrive.exe": "OneDrive",
  "dropbox.exe": "Dropbox",
  "1password.exe": "1Password",
  "loom.exe": "Loom",
  "signal.exe": "Signal",
  "whatsapp.exe": "WhatsApp",
  "taskhostw.exe": "Task Host",
  "svchost.exe": "Windows Service Host",
  "runtimebroker.exe": "Runtime Broker",
  "searchhost.exe": "Windows Search",
  "dwm.exe": "Desktop Window Manager",
  "antimalware service executable": "Windows Defender",
  "msmpeng.exe": "Windows Defender",
  "wudfhost.exe": "Windows Driver Framework",
  "app.exe": "Velmo",
};

/** A process name as the view shows it: the table's name, else the name without a trailing ".exe". */
export function friendlyProcessName(name: string): string {
  const known = PROCESS_FRIENDLY_NAMES[name.toLowerCase()];
  return known ?? name.replace(/\.exe$/i, "");
}

/** The process with the highest CPU use (the first of equals), or null. */
export function busiestProcess(processes: LiveProcess[]): LiveProcess | null {
  let best: LiveProcess | null = null;
  for (const p of processes) if (!best || p.cpu_percent > best.cpu_percent) best = p;
  return best;
}

/** Memory use in percent of the total (0 without a total) and its colour: red from 85, amber from 65. */
export function memoryUse(usedGb: number, totalGb: number): { percent: number; color: string } {
  const percent = totalGb > 0 ? (usedGb / totalGb) * 100 : 0;
  return { percent, color: percent >= 85 ? "#ef4444" : percent >= 65 ? "#fbbf24" : GREEN };
}

export interface MemoryGroup {
  name: string;
  instances: number;
  memoryMb: number;
  barPercent: number;
}

/** The ten largest groups of processes by lower-cased name, largest first, each with its share of the total memory. */
export function memoryGroups(processes: LiveProcess[], totalGb: number): MemoryGroup[] {
  const groups = new Map<string, MemoryGroup>();
  for (const p of processes) {
    const key = (p.name ?? "").toLowerCase();
    const g = groups.get(key);
    if (g) {
      g.memoryMb += p.memory_mb;
      g.instances += 1;
    } else {
      groups.set(key, { name: friendlyProcessName(p.name ?? ""), instances: 1, memoryMb: p.memory_mb, barPercent: 0 });
    }
  }
  const list = [...groups.values()].sort((a, b) => b.memoryMb - a.memoryMb).slice(0, 10);
  for (const g of list) g.barPercent = totalGb > 0 ? (g.memoryMb / (totalGb * 1024)) * 100 : 0;
  return list;
}

/** "1.5 GB" from 1,024 MB on, else whole MB: "900 MB". */
export function formatMemory(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

const SYSTEM_FOLDERS = new Set(["Windows", "Program Files", "Program Files (x86)", "AppData (apps)"]);

/** One bar per folder in the answer's order, scaled to the largest (1 when the largest is 0). */
export function storageRows(folders: FolderSize[]): { name: string; percent: number; sizeGb: number; color: string }[] {
  const largest = Math.max(0, ...folders.map((f) => f.size_gb)) || 1;
  return folders.map((f) => ({
    name: f.name,
    sizeGb: f.size_gb,
    percent: Math.min(100, (f.size_gb / largest) * 100),
    color: SYSTEM_FOLDERS.has(f.name) ? "#0914C1" : GREEN,
  }));
}

/** The Downloads size worth a hint (above half a GB), or null. */
export function downloadsHint(folders: FolderSize[] | null): number | null {
  const d = folders?.find((f) => f.name === "Downloads");
  return d && d.size_gb > 0.5 ? d.size_gb : null;
}

/** A day's traffic total: GB with two decimals from 1,024 MB on, else MB with one decimal. */
export function formatTraffic(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(2)} GB` : `${mb.toFixed(1)} MB`;
}

/** Whether there is anything to show: "idle" when both rates are under 0.05 Mbps and both totals under 1 MB. */
export function networkState(n: NetworkActivity | null): "loading" | "idle" | "active" {
  if (!n) return "loading";
  const quiet =
    n.current_download_mbps < 0.05 && n.current_upload_mbps < 0.05 && n.total_download_mb_today < 1 && n.total_upload_mb_today < 1;
  return quiet ? "idle" : "active";
}

/** A temperature chip's colours: red above 80 °C, amber above 60, else green. */
export function chipStyle(celsius: number): { text: string; ground: string } {
  if (celsius > 80) return { text: "#fca5a5", ground: "rgba(239,68,68,0.15)" };
  if (celsius > 60) return { text: "#fcd34d", ground: "rgba(245,158,11,0.15)" };
  return { text: "#86efac", ground: "rgba(30,203,119,0.15)" };
}

/** The "GPU energy" row of the Device Health card. */
export function gpuEnergyRow(status: GpuEnergyStatus | null): string {
  if (!status) return "Unavailable";
  if (status.source === "unavailable") return "Tracking unavailable on this device";
  const name = status.source === "nvidia" ? "NVIDIA" : "Intel iGPU";
  return `${name} · ${status.current_watts.toFixed(1)} W · ${(status.accumulated_joules_today / 3600).toFixed(2)} Wh today`;
}

/** The dash offset of the score ring's arc for a displayed score (0-100). */
export const RING_RADIUS = 60;
export const RING_LENGTH = 2 * Math.PI * RING_RADIUS;
export function ringOffset(score: number): number {
  return RING_LENGTH * (1 - score / 100);
}

/** The value drawn while the ring animates from 0 to `target` over `durationMs`, `elapsedMs` in. */
export function animatedScore(target: number, elapsedMs: number, durationMs = 500): number {
  const t = Math.min(1, Math.max(0, elapsedMs / durationMs));
  return target * t;
}
