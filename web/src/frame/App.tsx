// The root of the main window: the sign-in gate, the window sizing after each sign-in change, the
// title bar, sidebar and current view, and the carbon-saved toast.

import { useEffect, useRef, useState } from "react";
import { account } from "../lib/account";
import { invoke } from "../bridge/commands";
import { currentWindow, listen } from "../bridge/shell";
import { FOCUS_AGENT_EVENT } from "../bridge/events";
import { CARBON_SAVED_EVENT, NAVIGATE_TO_EVENT } from "../lib/pageEvents";
import {
  ONBOARDING_COMPLETED_KEY,
  REMEMBERED_EMAIL_KEY,
  REMEMBER_ME_KEY,
  THEME_KEY,
  readKey,
  removeKey,
  writeKey,
} from "../lib/storageKeys";
import { TitleBar, TITLE_BAR_HEIGHT } from "./TitleBar";
import { Sidebar } from "./Sidebar";
import { CarbonSavedToast } from "./CarbonSavedToast";
import { toastValuesFrom, type ToastValues } from "./toastRules";
import { playSavedChime } from "./chime";
import { viewFor } from "../views/registry";
import { LoginScreen } from "../screens/LoginScreen";
import { Onboarding } from "../screens/Onboarding";

type SignIn = "unknown" | "signedIn" | "signedOut";

export const SESSION_FALLBACK_MS = 4000;
const TOAST_REMOVE_MS = 4500;

type Size = { width: number; height: number };
const SIGNED_IN_SIZE: Size = { width: 1050, height: 700 };
const SIGNED_IN_MIN: Size = { width: 800, height: 550 };

/**
 * Sizes, centres and (unless started hidden) shows the main window; any failure ends the chain. A
 * signed-in window takes `signedInSize`, the size it had when the user last signed out, if any.
 */
async function fitWindow(state: "signedIn" | "signedOut", signedInSize: Size | null): Promise<void> {
  if (state === "signedIn") {
    const size = signedInSize ?? SIGNED_IN_SIZE;
    await currentWindow.setSize(size.width, size.height);
    await currentWindow.setMinSize(SIGNED_IN_MIN);
  } else {
    await currentWindow.setSize(400, 600);
    await currentWindow.setMinSize({ width: 400, height: 600 });
  }
  await currentWindow.center();
  const hidden = await invoke("is_autostart");
  if (!hidden) await invoke("show_window");
}

export function App() {
  const [signIn, setSignIn] = useState<SignIn>("unknown");
  const [onboarded, setOnboarded] = useState(() => readKey(ONBOARDING_COMPLETED_KEY) === "true");
  const [tab, setTab] = useState<string>("dashboard");
  const [toast, setToast] = useState<(ToastValues & { version: number }) | null>(null);
  const toastTimer = useRef<number | undefined>(undefined);
  const sizeAtSignOut = useRef<Size | null>(null);

  // The sign-in gate: the stored session decides, and a check that hangs counts as signed out after 4 s.
  useEffect(() => {
    writeKey(THEME_KEY, readKey(THEME_KEY) ?? "light");
    let alive = true;
    account
      .getSession()
      .then(({ userId }) => alive && setSignIn(userId ? "signedIn" : "signedOut"))
      .catch(() => alive && setSignIn("signedOut"));
    const fallback = window.setTimeout(
      () => setSignIn((s) => (s === "unknown" ? "signedOut" : s)),
      SESSION_FALLBACK_MS,
    );
    return () => {
      alive = false;
      window.clearTimeout(fallback);
    };
  }, []);

  useEffect(() => {
    if (signIn === "unknown") return;
    fitWindow(signIn, sizeAtSignOut.current).catch(() => undefined);
  }, [signIn]);

  useEffect(() => {
    const onNavigate = (e: Event) => setTab(String((e as CustomEvent).detail));
    const onSaved = (e: Event) => {
      const values = toastValuesFrom((e as CustomEvent).detail);
      if (!values) return;
      setToast((t) => ({ ...values, version: (t?.version ?? 0) + 1 }));
      playSavedChime(values.co2Grams);
      window.clearTimeout(toastTimer.current);
      toastTimer.current = window.setTimeout(() => setToast(null), TOAST_REMOVE_MS);
    };
    const onUnload = () => {
      invoke("save_snapshot_on_exit").catch(() => undefined);
    };
    window.addEventListener(NAVIGATE_TO_EVENT, onNavigate);
    window.addEventListener(CARBON_SAVED_EVENT, onSaved);
    window.addEventListener("beforeunload", onUnload);

    let unlisten: (() => void) | undefined;
    let gone = false;
    listen(FOCUS_AGENT_EVENT, () => {
      setTab("agent");
      invoke("show_window").catch(() => undefined);
    })
      .then((off) => (gone ? off() : (unlisten = off)))
      .catch((e) => console.error("[App] listening for velmo:focusAgent failed:", e));

    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener(NAVIGATE_TO_EVENT, onNavigate);
      window.removeEventListener(CARBON_SAVED_EVENT, onSaved);
      window.removeEventListener("beforeunload", onUnload);
      window.clearTimeout(toastTimer.current);
    };
  }, []);

  const logOut = async () => {
    // Signing in again brings back the size the user chose, not the first-time default.
    if (innerWidth >= SIGNED_IN_MIN.width && innerHeight >= SIGNED_IN_MIN.height) {
      sizeAtSignOut.current = { width: innerWidth, height: innerHeight };
    }
    await account.signOut().catch(() => undefined);
    removeKey(REMEMBER_ME_KEY);
    removeKey(REMEMBERED_EMAIL_KEY);
    setSignIn("signedOut");
  };

  if (signIn === "unknown") return null;
  if (signIn === "signedOut") return <LoginScreen onLoginSuccess={() => setSignIn("signedIn")} />;

  if (!onboarded) {
    return (
      <div style={{ position: "fixed", inset: 0, background: "#0914C1", overflow: "hidden" }}>
        <TitleBar />
        <div style={{ position: "absolute", top: TITLE_BAR_HEIGHT, left: 0, right: 0, bottom: 0 }}>
          <Onboarding
            onComplete={() => {
              writeKey(ONBOARDING_COMPLETED_KEY, "true");
              setOnboarded(true);
              setTab("dashboard");
            }}
          />
        </div>
      </div>
    );
  }

  const View = viewFor(tab);
  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        display: "flex",
        flexDirection: "column",
        // The view area's gradient lies here, on the window, and shows through the view area. Painted
        // on the scrolling view area itself, every changed figure repainted a large part of it,
        // which made a single new reading cost a view several times its own work.
        background: "linear-gradient(135deg, #0914C1 0%, #106A3E 100%)",
        overflow: "hidden",
      }}
    >
      <TitleBar />
      <div style={{ position: "absolute", top: TITLE_BAR_HEIGHT, left: 0, right: 0, bottom: 0, display: "flex" }}>
        <Sidebar activeTab={tab} onTabChange={setTab} onLogout={() => void logOut()} />
        {/* Each view gets a view area of its own: it opens at its top, not where the one before was
            left, and the switch repaints the whole area. Painted without compositing, a switch that
            only replaced the area's content and reset its scroll now and then left parts of the old
            view on the screen until the next scroll. */}
        <main
          key={tab}
          className="velmo-scroll"
          data-testid="view-area"
          style={{
            flex: 1,
            minWidth: 0,
            overflowY: "auto",
            overflowX: "hidden",
            padding: 24,
            boxSizing: "border-box",
          }}
        >
          <View />
        </main>
      </div>
      {toast && (
        <CarbonSavedToast
          co2Grams={toast.co2Grams}
          mbFreed={toast.mbFreed}
          version={toast.version}
          onClose={() => setToast(null)}
        />
      )}
    </div>
  );
}
