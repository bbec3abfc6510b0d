// The rich-text message of the meeting e-mail: an editable area with a
// formatting toolbar. Paste brings plain text only and drops are refused,
// so nothing from outside can smuggle markup or files into the message.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';

export interface MessageEditorHandle {
  setHtml(html: string): void;
  html(): string;
}

type Command = 'undo' | 'redo' | 'bold' | 'italic' | 'underline' | 'insertUnorderedList' | 'insertOrderedList' | 'removeFormat';

const TOOLS: { command: Command; label: string; glyph: string; stateful?: boolean }[] = [
  { command: 'undo', label: 'Отменить (Ctrl+Z)', glyph: 'undo' },
  { command: 'redo', label: 'Повторить (Ctrl+Shift+Z)', glyph: 'redo' },
  { command: 'bold', label: 'Жирный (Ctrl+B)', glyph: 'format_bold', stateful: true },
  { command: 'italic', label: 'Курсив (Ctrl+I)', glyph: 'format_italic', stateful: true },
  { command: 'underline', label: 'Подчёркивание (Ctrl+U)', glyph: 'format_underlined', stateful: true },
  { command: 'insertUnorderedList', label: 'Маркированный список', glyph: 'format_list_bulleted', stateful: true },
  { command: 'insertOrderedList', label: 'Нумерованный список', glyph: 'format_list_numbered', stateful: true },
  { command: 'removeFormat', label: 'Очистить форматирование', glyph: 'format_clear' },
];

const TOOLBAR_LABEL = 'Форматирование текста';
const EDITOR_LABEL = 'Текст письма';

function queryState(command: Command): boolean {
  try {
    return document.queryCommandState(command);
  } catch {
    return false;
  }
}

export const MessageEditor = forwardRef<MessageEditorHandle, { onChange: (html: string) => void; disabled?: boolean }>(
  function MessageEditor({ onChange, disabled = false }, ref) {
    const { t } = useLocalization();
    const area = useRef<HTMLDivElement>(null);
    const lastRange = useRef<Range | null>(null);
    const [active, setActive] = useState<Partial<Record<Command, boolean>>>({});
    const change = useRef(onChange);
    change.current = onChange;

    useImperativeHandle(ref, () => ({
      setHtml(html: string) {
        if (area.current) area.current.innerHTML = html;
        lastRange.current = null;
      },
      html: () => area.current?.innerHTML ?? '',
    }));

    const refreshState = useCallback(() => {
      const next: Partial<Record<Command, boolean>> = {};
      for (const tool of TOOLS) if (tool.stateful) next[tool.command] = queryState(tool.command);
      setActive(next);
    }, []);

    // The toolbar acts on the last selection made inside the editor.
    useEffect(() => {
      const onSelection = () => {
        const selection = document.getSelection();
        if (!selection || selection.rangeCount === 0 || !area.current) return;
        const range = selection.getRangeAt(0);
        if (!area.current.contains(range.commonAncestorContainer)) return;
        lastRange.current = range.cloneRange();
        refreshState();
      };
      document.addEventListener('selectionchange', onSelection);
      return () => document.removeEventListener('selectionchange', onSelection);
    }, [refreshState]);

    const run = (command: Command) => {
      const editor = area.current;
      if (!editor || disabled) return;
      editor.focus();
      const selection = document.getSelection();
      if (lastRange.current && selection) {
        selection.removeAllRanges();
        selection.addRange(lastRange.current);
      }
      document.execCommand(command);
      refreshState();
      change.current(editor.innerHTML);
    };

    return (
      <div className="rounded-lg border border-border">
        <div role="toolbar" aria-label={t(TOOLBAR_LABEL)} className="flex flex-wrap gap-0.5 border-b border-border p-1">
          {TOOLS.map((tool) => (
            <button
              key={tool.command}
              type="button"
              title={t(tool.label)}
              aria-label={t(tool.label)}
              aria-pressed={tool.stateful ? active[tool.command] === true : undefined}
              disabled={disabled}
              // Keeps the editor's selection where it is.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => run(tool.command)}
              className={`flex size-7 items-center justify-center rounded text-sm hover:bg-accent aria-pressed:bg-accent`}
            >
              <Icon name={tool.glyph} size={18} />
            </button>
          ))}
        </div>
        <div
          ref={area}
          role="textbox"
          aria-multiline="true"
          aria-label={t(EDITOR_LABEL)}
          contentEditable={!disabled}
          suppressContentEditableWarning
          data-message-editor
          className="max-h-64 min-h-32 overflow-y-auto px-3 py-2 text-sm outline-none [&_li]:ml-5 [&_ol]:list-decimal [&_p]:my-1.5 [&_ul]:list-disc"
          onInput={() => change.current(area.current?.innerHTML ?? '')}
          onPaste={(event) => {
            event.preventDefault();
            const text = event.clipboardData.getData('text/plain');
            if (text !== '') document.execCommand('insertText', false, text);
          }}
          onDragOver={(event) => {
            event.dataTransfer.dropEffect = 'none';
          }}
          onDrop={(event) => event.preventDefault()}
        />
      </div>
    );
  },
);
