// The sign-in screen: e-mail and password against the hosted account service, with an offer to
// create an account when the service does not know the credentials.

import { useEffect, useState, type CSSProperties, type KeyboardEvent } from "react";
import { Eye, EyeOff, Leaf, Lock, Mail } from "lucide-react";
import { account } from "../lib/account";
import {
  REMEMBERED_EMAIL_KEY,
  REMEMBER_ME_KEY,
  STALE_PASSWORD_KEY,
  readKey,
  removeKey,
  writeKey,
} from "../lib/storageKeys";
import { MAKER_SIGNUP_URL, MAKER_SITE_NAME, SAMPLE_EMAIL } from "../lib/settings";
import { WindowControls } from "../frame/WindowControls";
import { Checkbox } from "../components/ui/checkbox";
import { fieldStyle, glassPanel } from "../components/surfaces";

const INVALID_CREDENTIALS = "Invalid login credentials";

function initialRemembered(): { email: string; remember: boolean } {
  if (readKey(REMEMBER_ME_KEY) !== "true") return { email: "", remember: false };
  return { email: readKey(REMEMBERED_EMAIL_KEY) || "", remember: true };
}

const fieldWrap: CSSProperties = { position: "relative", marginBottom: 10 };
const iconStyle: CSSProperties = {
  position: "absolute",
  left: 12,
  top: "50%",
  transform: "translateY(-50%)",
  color: "rgba(255,255,255,0.5)",
  pointerEvents: "none",
};
// Room on the left for the field's icon.
const inputStyle: CSSProperties = { ...fieldStyle, padding: "9px 12px 9px 38px" };
const labelStyle: CSSProperties = { display: "block", fontSize: 13, fontWeight: 500, color: "rgba(255,255,255,0.85)", marginBottom: 4 };

export function LoginScreen({ onLoginSuccess }: { onLoginSuccess: () => void }) {
  const [initial] = useState(initialRemembered);
  const [email, setEmail] = useState(initial.email);
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(initial.remember);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [offerSignUp, setOfferSignUp] = useState(false);
  const [showPassword, setShowPassword] = useState(false);

  // While shown, the page does not scroll and sits on the brand blue; both come back afterwards.
  useEffect(() => {
    removeKey(STALE_PASSWORD_KEY);
    const html = document.documentElement.style;
    const body = document.body.style;
    const saved = { htmlOverflow: html.overflow, bodyOverflow: body.overflow, bodyBackground: body.background };
    html.overflow = "hidden";
    body.overflow = "hidden";
    body.background = "#0914C1";
    return () => {
      html.overflow = saved.htmlOverflow;
      body.overflow = saved.bodyOverflow;
      body.background = saved.bodyBackground;
    };
  }, []);

  const signIn = async () => {
    if (!email || !password) {
      setError("Please enter both email and password");
      return;
    }
    setBusy(true);
    setError("");
    setSuccess("");
    setOfferSignUp(false);
    try {
      const { error: failure } = await account.signIn(email, password);
      if (failure) {
        if (failure.message === INVALID_CREDENTIALS) {
          setError("Invalid login credentials.");
          setOfferSignUp(true);
        } else {
          setError(failure.message);
        }
        return;
      }
      if (remember) {
        writeKey(REMEMBER_ME_KEY, "true");
        writeKey(REMEMBERED_EMAIL_KEY, email);
      } else {
        removeKey(REMEMBER_ME_KEY);
        removeKey(REMEMBERED_EMAIL_KEY);
      }
      onLoginSuccess();
    } catch (e) {
      console.error("[Login] Login error:", e);
      setError("Login failed unexpectedly.");
    } finally {
      setBusy(false);
    }
  };

  const createAccount = async () => {
    if (!email || !password) {
      setError("Please enter both email and password");
      return;
    }
    setBusy(true);
    setError("");
    setSuccess("");
    try {
      const { error: failure } = await account.signUp(email, password);
      if (failure) {
        setError(failure.message);
        return;
      }
      setOfferSignUp(false);
      setSuccess("Account created! Check your email to verify, then log in.");
    } catch (e) {
      console.error("[Login] Sign up error:", e);
      setError("Sign up failed unexpectedly.");
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void signIn();
  };

  const buttonBase: CSSProperties = {
    width: "100%",
    padding: "10px 16px",
    borderRadius: 10,
    fontSize: 14,
    fontWeight: 600,
    cursor: busy ? "default" : "pointer",
    opacity: busy ? 0.5 : 1,
  };

  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        overflow: "hidden",
        background: "linear-gradient(135deg, #0914C1 0%, #106A3E 100%)",
      }}
    >
      <div
        data-velmo-drag-region=""
        style={{
          position: "absolute",
          top: 0,
          left: 0,
          right: 0,
          height: 44,
          display: "flex",
          justifyContent: "flex-end",
          alignItems: "center",
          padding: "0 8px",
          boxSizing: "border-box",
        }}
      >
        <WindowControls />
      </div>

      {/* The column sits in the window below the controls' strip, so no state of the card (error,
          sign-up offer, success) reaches under the controls at 400 x 600. The service's messages are
          its own, so a long one may still not fit: then the strip scrolls, and the auto margins
          centre the column only while it fits, so its top is never cut off out of reach. */}
      <div
        style={{
          position: "absolute",
          top: 44,
          left: 0,
          right: 0,
          bottom: 0,
          display: "flex",
          overflowY: "auto",
        }}
      >
        <div style={{ width: "100%", maxWidth: 380, margin: "auto", padding: "0 20px", boxSizing: "border-box", color: "#fff" }}>
          <div style={{ display: "flex", flexDirection: "column", alignItems: "center", marginBottom: 10 }}>
            <div
              style={{
                width: 48,
                height: 48,
                borderRadius: 12,
                background: "rgba(255,255,255,0.15)",
                display: "flex",
                alignItems: "center",
                justifyContent: "center",
                marginBottom: 8,
              }}
            >
              <Leaf size={26} color="#fff" />
            </div>
            <h1 style={{ margin: 0, fontSize: 24, fontWeight: 700, lineHeight: 1.25 }}>Welcome to Velmo</h1>
            <p style={{ margin: "4px 0 0", fontSize: 13, color: "rgba(255,255,255,0.8)", textAlign: "center" }}>
              Sign in to start reducing your digital carbon footprint
            </p>
          </div>

          <div style={{ ...glassPanel, padding: 20 }}>
            <label htmlFor="login-email" style={labelStyle}>
              Email
            </label>
            <div style={fieldWrap}>
              <Mail size={16} style={iconStyle} />
              <input
                id="login-email"
                // A text field, not an e-mail one: engines strip blanks from e-mail fields, and the
                // address must reach the service and storage exactly as typed.
                type="text"
                inputMode="email"
                autoComplete="email"
                autoCapitalize="none"
                autoCorrect="off"
                spellCheck={false}
                value={email}
                placeholder={SAMPLE_EMAIL}
                disabled={busy}
                onChange={(e) => setEmail(e.target.value)}
                onKeyDown={onEnter}
                style={inputStyle}
              />
            </div>

            <label htmlFor="login-password" style={labelStyle}>
              Password
            </label>
            <div style={fieldWrap}>
              <Lock size={16} style={iconStyle} />
              <input
                id="login-password"
                type={showPassword ? "text" : "password"}
                value={password}
                placeholder="••••••••"
                disabled={busy}
                autoComplete="off"
                data-lpignore="true"
                onChange={(e) => setPassword(e.target.value)}
                onKeyDown={onEnter}
                style={{ ...inputStyle, paddingRight: 40 }}
              />
              <button
                type="button"
                aria-label={showPassword ? "Hide password" : "Show password"}
                onClick={() => setShowPassword((s) => !s)}
                style={{
                  position: "absolute",
                  right: 8,
                  top: "50%",
                  transform: "translateY(-50%)",
                  border: "none",
                  background: "none",
                  color: "rgba(255,255,255,0.6)",
                  cursor: "pointer",
                  padding: 4,
                  display: "flex",
                }}
              >
                {showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>

            <div style={{ display: "flex", alignItems: "center", gap: 8, marginBottom: 10 }}>
              <Checkbox
                id="login-remember"
                checked={remember}
                onCheckedChange={(c) => setRemember(c === true)}
                className="border-white/40"
              />
              <label htmlFor="login-remember" style={{ fontSize: 13, fontWeight: 400, color: "rgba(255,255,255,0.85)", cursor: "pointer" }}>
                Remember me
              </label>
            </div>

            {error && (
              <div
                role="alert"
                style={{
                  background: "rgba(239,68,68,0.15)",
                  border: "1px solid rgba(239,68,68,0.4)",
                  color: "#FEDCDC",
                  borderRadius: 10,
                  padding: "8px 12px",
                  fontSize: 13,
                  marginBottom: 10,
                  overflowWrap: "anywhere",
                }}
              >
                {error}
              </div>
            )}
            {success && (
              <div
                role="status"
                style={{
                  background: "rgba(30,203,119,0.15)",
                  border: "1px solid rgba(30,203,119,0.4)",
                  color: "#F4FEF9",
                  borderRadius: 10,
                  padding: "8px 12px",
                  fontSize: 13,
                  marginBottom: 10,
                }}
              >
                {success}
              </div>
            )}
            {offerSignUp && (
              <div style={{ marginBottom: 10, textAlign: "center" }}>
                <p style={{ fontSize: 13, margin: "0 0 6px", color: "rgba(255,255,255,0.85)" }}>
                  No account found. Would you like to create one?
                </p>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void createAccount()}
                  style={{ ...buttonBase, background: "transparent", color: "#fff", border: "1px solid rgba(255,255,255,0.5)" }}
                >
                  {busy ? "Creating account..." : "Create Account"}
                </button>
              </div>
            )}

            <button
              type="button"
              disabled={busy}
              onClick={() => void signIn()}
              style={{ ...buttonBase, border: "none", background: "#14874F", color: "#fff" }}
            >
              {busy ? "Signing in..." : "Sign In"}
            </button>

            <p style={{ margin: "8px 0 0", fontSize: 12, textAlign: "center", color: "rgba(255,255,255,0.85)" }}>
              Don't have an account?{" "}
              <a href={MAKER_SIGNUP_URL} target="_blank" rel="noreferrer" style={{ color: "#B9F7D8", fontWeight: 600 }}>
                Sign up on {MAKER_SITE_NAME}
              </a>
            </p>
          </div>
        </div>
      </div>
    </div>
  );
}
