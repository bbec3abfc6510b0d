// A small turning mark for a part of the view that waits.
export function Spinner() {
  return <span aria-hidden className="inline-block size-4 animate-spin rounded-full border-2 border-muted border-t-primary" />;
}
