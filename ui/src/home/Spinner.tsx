// The whole window waiting for something to load.
export function FullWindowSpinner() {
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-background" role="status" aria-busy="true">
      <span className="size-6 animate-spin rounded-full border-2 border-muted border-t-primary" />
    </div>
  );
}
