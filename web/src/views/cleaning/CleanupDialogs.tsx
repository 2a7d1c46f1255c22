// The confirmation before a cleanup, the progress while its batches run, and the toast after it.

import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import { UsageBar } from "../../components/UsageBar";
import type { CleanupFiles } from "./model";

export interface Deletion {
  current: number;
  total: number;
}

const ACTION_BUTTON = "cursor-pointer rounded-control border-none px-4 py-2 font-semibold text-white";

/** Windows recycle-bin paths are deleted for good; everything else goes to the trash. */
export function isPermanent(paths: readonly string[]): boolean {
  return paths.length > 0 && paths.every((p) => p.includes("$Recycle.Bin"));
}

export function CleanupDialogs({
  pending,
  deletion,
  toast,
  onCancel,
  onConfirm,
}: {
  pending: CleanupFiles | null;
  deletion: Deletion | null;
  toast: boolean;
  onCancel: () => void;
  onConfirm: (files: CleanupFiles, permanent: boolean) => void;
}) {
  const n = pending?.paths.length ?? 0;
  const files = n === 1 ? "file" : "files";
  const permanent = pending ? isPermanent(pending.paths) : false;
  return (
    <>
      <Dialog open={pending !== null} onOpenChange={(open) => !open && onCancel()}>
        <DialogContent>
          <DialogTitle className="mt-0 mb-2 text-[18px]">{permanent ? "Delete Permanently?" : "Move to Trash?"}</DialogTitle>
          <DialogDescription className="mt-0 mb-[18px] text-[14px] text-white/80">
            {permanent
              ? `${n} ${files} will be permanently deleted. This cannot be undone.`
              : `${n} ${files} will be moved to the Trash. You can restore ${n === 1 ? "it" : "them"} later if needed.`}
          </DialogDescription>
          <div className="flex justify-end gap-2.5">
            <button type="button" className={`${ACTION_BUTTON} bg-white/15`} onClick={onCancel}>
              Cancel
            </button>
            <button
              type="button"
              className={`${ACTION_BUTTON} ${permanent ? "bg-destructive" : "bg-action-green"}`}
              onClick={() => pending && onConfirm(pending, permanent)}
            >
              {permanent ? "Delete Permanently" : "Move to Trash"}
            </button>
          </div>
        </DialogContent>
      </Dialog>
      <Dialog open={deletion !== null}>
        <DialogContent width={360}>
          <div className="flex flex-col items-center gap-3">
            <div aria-hidden className="size-9 animate-spin-fast rounded-full border-4 border-white/20 border-t-brand-green" />
            <DialogTitle className="m-0 text-[16px]">Deleting files...</DialogTitle>
            <DialogDescription data-testid="deletion-count" className="m-0 text-white/80">
              {deletion ? `${deletion.current} of ${deletion.total}` : ""}
            </DialogDescription>
            <UsageBar percent={deletion && deletion.total > 0 ? (deletion.current / deletion.total) * 100 : 0} fill="bg-brand-green" />
          </div>
        </DialogContent>
      </Dialog>
      {toast && (
        <div
          role="status"
          data-testid="clean-toast"
          className="fixed top-20 left-1/2 z-[950] -translate-x-1/2 animate-fade-in rounded-panel bg-action-green px-[18px] py-2.5 font-semibold text-white shadow-[0_8px_24px_rgba(0,0,0,0.3)]"
        >
          Files deleted successfully!
        </div>
      )}
    </>
  );
}
