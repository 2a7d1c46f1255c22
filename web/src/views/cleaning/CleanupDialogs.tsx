// The confirmation before a cleanup, the progress while its batches run, and the toast after it.

import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import type { CleaningFileRow } from "./cleaningModel";

export interface Deletion {
  current: number;
  total: number;
}

const actionButton = {
  padding: "8px 16px",
  borderRadius: 10,
  border: "none",
  color: "#fff",
  fontWeight: 600,
  cursor: "pointer",
} as const;

/** Windows recycle-bin paths are deleted for good; everything else goes to the trash. */
export function isPermanent(rows: readonly CleaningFileRow[]): boolean {
  return rows.length > 0 && rows.every((r) => r.path.includes("$Recycle.Bin"));
}

export function CleanupDialogs({
  pending,
  deletion,
  toast,
  onCancel,
  onConfirm,
}: {
  pending: CleaningFileRow[] | null;
  deletion: Deletion | null;
  toast: boolean;
  onCancel: () => void;
  onConfirm: (rows: CleaningFileRow[], permanent: boolean) => void;
}) {
  const n = pending?.length ?? 0;
  const files = n === 1 ? "file" : "files";
  const permanent = pending ? isPermanent(pending) : false;
  return (
    <>
      <Dialog open={pending !== null} onOpenChange={(open) => !open && onCancel()}>
        <DialogContent>
          <DialogTitle style={{ margin: "0 0 8px", fontSize: 18 }}>
            {permanent ? "Delete Permanently?" : "Move to Recycle Bin?"}
          </DialogTitle>
          <DialogDescription style={{ margin: "0 0 18px", color: "rgba(255,255,255,0.8)", fontSize: 14 }}>
            {permanent
              ? `${n} ${files} will be permanently deleted. This cannot be undone.`
              : `${n} ${files} will be moved to the Recycle Bin. You can restore them later if needed.`}
          </DialogDescription>
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 10 }}>
            <button type="button" style={{ ...actionButton, background: "rgba(255,255,255,0.15)" }} onClick={onCancel}>
              Cancel
            </button>
            <button
              type="button"
              style={{ ...actionButton, background: permanent ? "#d4183d" : "#1ECB77" }}
              onClick={() => pending && onConfirm(pending, permanent)}
            >
              {permanent ? "Delete Permanently" : "Move to Bin"}
            </button>
          </div>
        </DialogContent>
      </Dialog>
      <Dialog open={deletion !== null}>
        <DialogContent width={360}>
          <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 12 }}>
            <div
              aria-hidden
              style={{
                width: 36,
                height: 36,
                borderRadius: "50%",
                border: "4px solid rgba(255,255,255,0.2)",
                borderTopColor: "#1ECB77",
                animation: "velmo-clean-spin 0.8s linear infinite",
              }}
            />
            <style>{"@keyframes velmo-clean-spin { to { transform: rotate(360deg); } }"}</style>
            <DialogTitle style={{ margin: 0, fontSize: 16 }}>Deleting files...</DialogTitle>
            <DialogDescription data-testid="deletion-count" style={{ margin: 0, color: "rgba(255,255,255,0.8)" }}>
              {deletion ? `${deletion.current} of ${deletion.total}` : ""}
            </DialogDescription>
            <div style={{ width: "100%", height: 8, borderRadius: 4, background: "rgba(255,255,255,0.15)", overflow: "hidden" }}>
              <div
                style={{
                  height: "100%",
                  width: deletion && deletion.total > 0 ? `${(deletion.current / deletion.total) * 100}%` : "0%",
                  background: "#1ECB77",
                }}
              />
            </div>
          </div>
        </DialogContent>
      </Dialog>
      {toast && (
        <div
          role="status"
          data-testid="clean-toast"
          style={{
            position: "fixed",
            top: 80,
            left: "50%",
            transform: "translateX(-50%)",
            background: "#1ECB77",
            color: "#fff",
            padding: "10px 18px",
            borderRadius: 12,
            fontWeight: 600,
            zIndex: 950,
            animation: "velmo-clean-fade 0.3s ease-out",
            boxShadow: "0 8px 24px rgba(0,0,0,0.3)",
          }}
        >
          <style>{"@keyframes velmo-clean-fade { from { opacity: 0; } to { opacity: 1; } }"}</style>
          Files deleted successfully!
        </div>
      )}
    </>
  );
}
