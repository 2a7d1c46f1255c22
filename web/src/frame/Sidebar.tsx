import { useState } from "react";
import {
  Activity,
  BatteryMedium,
  Bot,
  BookOpen,
  ChevronDown,
  ChevronUp,
  LayoutDashboard,
  LayoutGrid,
  LogOut,
  Monitor,
  Settings,
  Sparkles,
  User,
  type LucideIcon,
} from "lucide-react";
import { SIDEBAR_TABS, type TabId } from "../lib/tabs";

const TAB_ICONS: Record<(typeof SIDEBAR_TABS)[number]["id"], LucideIcon> = {
  dashboard: LayoutDashboard,
  agent: Bot,
  clean: Sparkles,
  activity: Activity,
  system: Monitor,
  battery: BatteryMedium,
  apps: LayoutGrid,
  insights: BookOpen,
};

export const SIDEBAR_WIDTH = 224;

function TabButton({ id, label, active, onPress }: { id: string; label: string; active: boolean; onPress: () => void }) {
  const [hover, setHover] = useState(false);
  const Icon = TAB_ICONS[id as keyof typeof TAB_ICONS];
  return (
    <button
      type="button"
      data-tab={id}
      aria-current={active ? "page" : undefined}
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: "100%",
        display: "flex",
        alignItems: "center",
        gap: 12,
        padding: "10px 16px",
        borderRadius: 12,
        border: "none",
        borderLeft: `3px solid ${active ? "#1ECB77" : "transparent"}`,
        background: active ? "rgba(255,255,255,0.08)" : hover ? "rgba(255,255,255,0.04)" : "transparent",
        color: active ? "#fff" : "rgba(255,255,255,0.7)",
        fontSize: 14,
        fontWeight: 500,
        cursor: "pointer",
        textAlign: "left",
        transition: "all 0.2s",
      }}
    >
      <Icon size={20} color={active ? "#1ECB77" : "rgba(255,255,255,0.5)"} />
      {label}
    </button>
  );
}

function MenuItem({
  icon: Icon,
  label,
  danger = false,
  onPress,
}: {
  icon: LucideIcon;
  label: string;
  danger?: boolean;
  onPress: () => void;
}) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: "100%",
        display: "flex",
        alignItems: "center",
        gap: 10,
        padding: "12px 16px",
        border: "none",
        background: hover ? (danger ? "rgba(239,68,68,0.1)" : "rgba(255,255,255,0.08)") : "transparent",
        color: danger ? "#ef4444" : "#fff",
        fontSize: 13,
        fontWeight: 500,
        cursor: "pointer",
        textAlign: "left",
        transition: "background 0.2s",
      }}
    >
      <Icon size={16} color={danger ? "#ef4444" : "rgba(255,255,255,0.5)"} />
      {label}
    </button>
  );
}

export function Sidebar({
  activeTab,
  onTabChange,
  onLogout,
}: {
  activeTab: string;
  onTabChange: (tab: TabId) => void;
  onLogout: () => void;
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  return (
    <nav
      style={{
        width: SIDEBAR_WIDTH,
        flexShrink: 0,
        height: "100%",
        background: "#0b1437",
        display: "flex",
        flexDirection: "column",
        boxSizing: "border-box",
        paddingTop: 12,
      }}
    >
      <div style={{ display: "flex", flexDirection: "column", gap: 2, padding: "0 12px" }}>
        {SIDEBAR_TABS.map((t) => (
          <TabButton key={t.id} id={t.id} label={t.label} active={activeTab === t.id} onPress={() => onTabChange(t.id)} />
        ))}
      </div>
      <div style={{ flex: 1 }} />
      <div style={{ position: "relative", margin: "0 12px 12px" }}>
        {menuOpen && (
          <div
            role="menu"
            style={{
              position: "absolute",
              left: 0,
              right: 0,
              bottom: "calc(100% + 8px)",
              background: "rgba(11,20,55,0.95)",
              backdropFilter: "blur(20px)",
              borderRadius: 16,
              boxShadow: "0 8px 32px rgba(0,0,0,0.4)",
              overflow: "hidden",
              border: "1px solid rgba(255,255,255,0.08)",
            }}
          >
            <MenuItem
              icon={User}
              label="Profile"
              onPress={() => {
                setMenuOpen(false);
                onTabChange("profile");
              }}
            />
            <MenuItem
              icon={Settings}
              label="Settings"
              onPress={() => {
                setMenuOpen(false);
                onTabChange("settings");
              }}
            />
            <div style={{ height: 1, background: "rgba(255,255,255,0.08)" }} />
            <MenuItem
              icon={LogOut}
              label="Log out"
              danger
              onPress={() => {
                setMenuOpen(false);
                onLogout();
              }}
            />
          </div>
        )}
        <button
          type="button"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
          style={{
            width: "100%",
            display: "flex",
            alignItems: "center",
            gap: 10,
            padding: "8px 10px",
            borderRadius: 12,
            border: "1px solid rgba(255,255,255,0.08)",
            background: "rgba(255,255,255,0.04)",
            color: "#fff",
            fontSize: 14,
            fontWeight: 500,
            cursor: "pointer",
          }}
        >
          <span
            style={{
              width: 32,
              height: 32,
              borderRadius: "50%",
              background: "#1ECB77",
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              flexShrink: 0,
            }}
          >
            <User size={18} color="#0b1437" />
          </span>
          <span style={{ flex: 1, textAlign: "left" }}>My Account</span>
          {menuOpen ? <ChevronUp size={16} /> : <ChevronDown size={16} />}
        </button>
      </div>
    </nav>
  );
}
