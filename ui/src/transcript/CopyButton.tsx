// Copies a text and says so for a moment; a refused clipboard write changes nothing.
import { useEffect, useState } from 'react';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';

export const COPIED_FOR_MS = 1_200;

// True for a moment after it is set.
export function useCopiedFlag(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return [copied, () => setCopied(true)];
}

export function CopyButton({ text, icons = false }: { text: string | (() => string); icons?: boolean }) {
  const { t } = useLocalization();
  const [copied, markCopied] = useCopiedFlag();
  return (
    <button
      type="button"
      data-copied={copied || undefined}
      className="flex items-center gap-1 rounded px-1.5 text-xs text-muted-foreground hover:bg-accent"
      onClick={() => {
        navigator.clipboard
          ?.writeText(typeof text === 'function' ? text() : text)
          .then(markCopied)
          .catch((error: unknown) => console.warn('[overlay] copy failed:', error));
      }}
    >
      {icons && <Icon name={copied ? 'check' : 'content_copy'} size={14} />}
      {copied ? t('Скопировано') : t('Скопировать')}
    </button>
  );
}
