// The summary tab: the template shape read-only, the classic shape edited in
// place, and the texts for a summary being made, missing or failed.
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { useLocalization } from '../shared/LocalizationProvider';
import type { ParsedSummary, SummaryTask } from '../shared/meetings-api';
import { taskText } from './copy-formats';
import { EditableText } from './EditableText';
import { Spinner } from './Spinner';

export const SUMMARY_FAILED_TEXT = 'Не удалось подготовить сводку. Нажмите «Обновить», чтобы повторить.';
export const NO_SUMMARY_TEXT = 'Сводки нет.';
export const TOO_FEW_WORDS_TEXT = 'В записи меньше {count} слов. Этого мало для содержательной сводки. Транскрипт сохранён.';

type Classic = Extract<ParsedSummary, { kind: 'classic' }>;
type ListField = 'discussed' | 'decisions' | 'open_questions';

function Heading({ text }: { text: string }) {
  return <h3 className="mt-5 mb-1 px-2 text-sm font-semibold uppercase tracking-wide text-muted-foreground">{text}</h3>;
}

function ItemList({ items, label, disabled, onChange }: { items: string[]; label: string; disabled: boolean; onChange: (items: string[]) => void }) {
  return (
    <ul className="flex flex-col">
      {items.map((item, index) =>
        item.trim() === '' ? null : (
          <li key={index} className="flex items-start gap-1">
            <span aria-hidden className="mt-1 px-1 text-muted-foreground">
              •
            </span>
            <EditableText
              value={item}
              label={label}
              disabled={disabled}
              className="flex-1 text-sm"
              onSave={(text) => onChange(items.map((old, at) => (at === index ? text : old)))}
            />
          </li>
        ),
      )}
    </ul>
  );
}

function Tasks({ tasks, disabled, onChange }: { tasks: SummaryTask[]; disabled: boolean; onChange: (tasks: SummaryTask[]) => void }) {
  const { t } = useLocalization();
  const change = (index: number, patch: Partial<SummaryTask>) => onChange(tasks.map((task, at) => (at === index ? { ...task, ...patch } : task)));
  return (
    <ul className="flex flex-col">
      {tasks.map((task, index) =>
        task.text.trim() === '' ? null : (
          <li key={index} data-summary-task className="flex items-start gap-2 px-1">
            <input
              type="checkbox"
              className="mt-2"
              aria-label={`${t('Задача')}: ${task.text}`}
              checked={task.done}
              disabled={disabled}
              onChange={(event) => change(index, { done: event.target.checked })}
            />
            <EditableText
              value={task.text}
              label={t('Задача')}
              disabled={disabled}
              className={`flex-1 text-sm ${task.done ? 'text-muted-foreground line-through' : ''}`}
              onSave={(text) => change(index, { text })}
            >
              {taskText(task)}
            </EditableText>
          </li>
        ),
      )}
    </ul>
  );
}

function ClassicSummary({ summary, disabled, onChange }: { summary: Classic; disabled: boolean; onChange: (summary: Classic) => void }) {
  const { t } = useLocalization();
  const highlights = summary.highlights.filter((item) => item.trim() !== '').join(' ');
  const list = (field: ListField, title: string) =>
    summary[field].some((item) => item.trim() !== '') ? (
      <section data-summary-part={field}>
        <Heading text={t(title)} />
        <ItemList items={summary[field]} label={t(title)} disabled={disabled} onChange={(items) => onChange({ ...summary, [field]: items })} />
      </section>
    ) : null;
  return (
    <div data-summary-shape="classic">
      {summary.overview.trim() !== '' && (
        <EditableText
          value={summary.overview}
          label={t('Сводка')}
          inline={false}
          disabled={disabled}
          className="text-sm leading-relaxed"
          onSave={(overview) => onChange({ ...summary, overview })}
        />
      )}
      {highlights !== '' && (
        <section data-summary-part="highlights">
          <Heading text={t('Главное')} />
          <EditableText
            value={highlights}
            label={t('Главное')}
            inline={false}
            allowEmpty
            disabled={disabled}
            className="text-sm"
            onSave={(text) => onChange({ ...summary, highlights: text === '' ? [] : [text] })}
          />
        </section>
      )}
      {list('discussed', 'Обсудили')}
      {list('decisions', 'Решения')}
      {summary.tasks.length > 0 && (
        <section data-summary-part="tasks">
          <Heading text={t('Задачи')} />
          <Tasks tasks={summary.tasks} disabled={disabled} onChange={(tasks) => onChange({ ...summary, tasks })} />
        </section>
      )}
      {list('open_questions', 'Открытые вопросы')}
    </div>
  );
}

export function hasClassicContent(summary: Classic): boolean {
  const lists = [summary.highlights, summary.discussed, summary.decisions, summary.open_questions];
  return summary.overview.trim() !== '' || lists.some((list) => list.some((item) => item.trim() !== '')) || summary.tasks.length > 0;
}

export function SummaryPanel({
  summary,
  busy,
  finished,
  fewWords,
  summaryError,
  onChange,
  onRetry,
}: {
  summary: ParsedSummary | undefined;
  busy: boolean;
  finished: boolean;
  // Details are in and hold too few confirmed words for a summary.
  fewWords: boolean;
  summaryError: boolean;
  onChange: (summary: ParsedSummary) => void;
  onRetry: () => void;
}) {
  const { t } = useLocalization();
  const failed = (
    <div data-summary-state="failed" className="flex flex-col items-start gap-3 px-2 py-4 text-sm">
      <p>{t(SUMMARY_FAILED_TEXT)}</p>
      {summaryError && (
        <button type="button" className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent" onClick={onRetry}>
          {t('Попробовать снова')}
        </button>
      )}
    </div>
  );
  if (summary === undefined && busy && finished) {
    return (
      <div data-summary-state="generating" role="status" className="flex items-center gap-3 px-2 py-6 text-sm text-muted-foreground">
        <Spinner />
        {t('Сводка формируется')}
      </div>
    );
  }
  if (summary === undefined) {
    if (fewWords) {
      return (
        <div data-summary-state="none" className="flex flex-col gap-2 px-2 py-4 text-sm">
          <p className="font-medium">{t(NO_SUMMARY_TEXT)}</p>
          <p className="text-muted-foreground">{t(TOO_FEW_WORDS_TEXT, { count: 40 })}</p>
        </div>
      );
    }
    return failed;
  }
  if (summary.kind === 'sections') {
    const sections = summary.sections.filter((section) => section.items.some((item) => item.trim() !== ''));
    if (sections.length === 0) return failed;
    return (
      <div data-summary-shape="sections">
        {sections.map((section, index) => (
          <section key={index}>
            <Heading text={section.title} />
            <div className="px-2">
              <AnswerMarkdown text={section.items.filter((item) => item.trim() !== '').map((item) => `- ${item}`).join('\n')} />
            </div>
          </section>
        ))}
      </div>
    );
  }
  if (!hasClassicContent(summary)) return failed;
  return <ClassicSummary summary={summary} disabled={busy} onChange={onChange} />;
}
