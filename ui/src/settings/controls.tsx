// Small building blocks of the settings views.
import { useId, type ReactNode } from 'react';

export function SettingsCard({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="rounded-xl border border-border bg-card text-card-foreground">
      <header className="border-b border-border px-5 py-4">
        <h3 id={titleId} className="text-base font-semibold">
          {title}
        </h3>
        {description !== undefined && <p className="mt-0.5 text-sm text-muted-foreground">{description}</p>}
      </header>
      <div className="divide-y divide-border">{children}</div>
    </section>
  );
}

export function SettingsRow({
  title,
  description,
  children,
  labelId,
}: {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  labelId?: string;
}) {
  return (
    <div className="flex items-center justify-between gap-6 px-5 py-4">
      <div className="min-w-0">
        <p id={labelId} className="text-sm font-medium">
          {title}
        </p>
        {description !== undefined && <p className="mt-0.5 text-sm text-muted-foreground">{description}</p>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

export function Switch({
  checked,
  disabled,
  onChange,
  labelledBy,
}: {
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  labelledBy?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-labelledby={labelledBy}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:opacity-50 ${
        checked ? 'bg-primary' : 'bg-secondary'
      }`}
    >
      <span
        className={`inline-block size-5 rounded-full bg-white shadow transition-transform ${
          checked ? 'translate-x-5.5' : 'translate-x-0.5'
        }`}
      />
    </button>
  );
}

export function Select({
  value,
  options,
  onChange,
  disabled,
  labelledBy,
}: {
  value: string;
  options: ReadonlyArray<{ value: string; label: string; lang?: string }>;
  onChange: (value: string) => void;
  disabled?: boolean;
  labelledBy?: string;
}) {
  return (
    <select
      value={value}
      disabled={disabled}
      aria-labelledby={labelledBy}
      onChange={(event) => onChange(event.target.value)}
      className="h-9 min-w-44 rounded-lg border border-input bg-background px-3 text-sm text-foreground focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-50"
    >
      {options.map((option) => (
        <option key={option.value} value={option.value} lang={option.lang}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export function Spinner() {
  return <span aria-hidden className="inline-block size-4 animate-spin rounded-full border-2 border-muted border-t-primary" />;
}
