// The installed application the Apps tests start from: a user package that used no CPU.

import type { InstalledApp } from "../../bridge/commands";

export function app(name: string, over: Partial<InstalledApp> = {}): InstalledApp {
  return {
    name,
    version: "1",
    publisher: "",
    install_date: "",
    size_kb: 0,
    install_location: `/var/lib/dpkg/info/${name}`,
    uninstall_string: `apt remove ${name}`,
    current_mw: null,
    running_pid_count: 0,
    is_msix_uninstall: false,
    app_kind: "user_app",
    window_avg_mw: null,
    window_cpu_seconds: 0,
    window_size_seconds: 0,
    ...over,
  };
}
