// An answer rendered: sanitised text, Markdown with maths, and the element
// mapping the answer views share. Links are plain text and images show only
// their alternative text: an answer must never lead anywhere or load anything.
// Whatever an answer holds it renders in bounded time: what the renderer
// would be slow with, or cannot take, is shown as plain text, and an answer
// that still fails to render shows as plain text instead of taking the page
// down.
import { Component, memo, useMemo, type CSSProperties, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import type { Element } from 'hast';
import 'katex/dist/katex.min.css';
import { plainStretches, remarkMathBudget, splitAnswer } from './bounds';
import { stripPromptTags } from './prompt-tags';
import { ANSWER_REHYPE_PLUGINS, ANSWER_REMARK_PLUGINS } from './renderer';
import { rehypeRevealWords } from './reveal-words';
import { sanitizeAnswerMarkdown } from './sanitize';

const HEADING = 'mt-2 mb-1 block font-semibold text-foreground';

function onlyBold(node: Element | undefined): boolean {
  const children = (node?.children ?? []).filter((child) => !(child.type === 'text' && child.value.trim() === ''));
  return children.length === 1 && children[0]?.type === 'element' && children[0].tagName === 'strong';
}

function heading({ children }: { children?: ReactNode }) {
  return (
    <div role="heading" aria-level={3} data-answer-heading className={HEADING}>
      {children}
    </div>
  );
}

const COMPONENTS: Components = {
  p: ({ node, children }) => (onlyBold(node) ? heading({ children }) : <p className="my-1.5">{children}</p>),
  h1: heading,
  h2: heading,
  h3: heading,
  h4: heading,
  h5: heading,
  h6: heading,
  a: ({ children }) => <span data-answer-link className="text-primary underline">{children}</span>,
  img: ({ alt }) => (alt ? <span data-answer-image-alt>{alt}</span> : null),
  ul: ({ children }) => <ul className="my-1.5 list-disc pl-5">{children}</ul>,
  ol: ({ children }) => <ol className="my-1.5 list-decimal pl-5">{children}</ol>,
  blockquote: ({ children }) => <blockquote className="my-1.5 border-l-2 border-border pl-3 text-muted-foreground">{children}</blockquote>,
  code: ({ className, children }) =>
    /\blanguage-/.test(className ?? '') ? (
      <code className={className}>{children}</code>
    ) : (
      <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.9em]">{children}</code>
    ),
  pre: ({ children }) => <pre className="my-2 overflow-x-auto rounded-md bg-muted p-2 font-mono text-xs">{children}</pre>,
  table: ({ children }) => (
    <div data-answer-table className="my-2 overflow-x-auto">
      <table className="border-collapse text-xs">{children}</table>
    </div>
  ),
  th: ({ children }) => <th className="border border-border px-2 py-1 text-left font-semibold">{children}</th>,
  td: ({ children }) => <td className="border border-border px-2 py-1">{children}</td>,
  input: ({ checked }) => <>{checked ? '☑ ' : '☐ '}</>,
};

export interface AnswerMarkdownProps {
  text: string;
  reveal?: boolean;
  streaming?: boolean;
}

const REMARK_PLUGINS = [...ANSWER_REMARK_PLUGINS, remarkMathBudget];
const PLAIN = 'my-1.5 whitespace-pre-wrap';
// A stretch out of view is neither laid out nor painted.
const STRETCH: CSSProperties = { display: 'block', contentVisibility: 'auto', containIntrinsicSize: 'auto 24rem' };

// One answer's render failure stays with that answer; the next text renders
// afresh.
class AnswerBoundary extends Component<{ text: string; fallback: () => ReactNode; children: ReactNode }, { failed: boolean; text: string }> {
  override state = { failed: false, text: this.props.text };

  static getDerivedStateFromProps(props: { text: string }, state: { failed: boolean; text: string }) {
    return props.text === state.text ? null : { failed: false, text: props.text };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.warn('[answer] shown as plain text, the renderer failed:', error);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback() : this.props.children;
  }
}

export const AnswerMarkdown = memo(function AnswerMarkdown({ text, reveal = false, streaming = false }: AnswerMarkdownProps) {
  const parts = useMemo(() => splitAnswer(text), [text]);
  const source = useMemo(() => sanitizeAnswerMarkdown(parts.markdown, streaming), [parts, streaming]);
  const plain = useMemo(() => (parts.plain === '' ? [] : plainStretches(stripPromptTags(parts.plain) + (parts.cut ? '…' : ''))), [parts]);
  const rehype = useMemo(() => (reveal ? [...ANSWER_REHYPE_PLUGINS, rehypeRevealWords] : ANSWER_REHYPE_PLUGINS), [reveal]);
  return (
    <div data-answer-markdown className="break-words text-sm leading-relaxed">
      <AnswerBoundary text={source} fallback={() => <p className={PLAIN}>{stripPromptTags(parts.markdown)}</p>}>
        <Markdown remarkPlugins={REMARK_PLUGINS} rehypePlugins={rehype} components={COMPONENTS}>
          {source}
        </Markdown>
      </AnswerBoundary>
      {plain.length > 0 && (
        <div data-answer-plain className={PLAIN}>
          {plain.map((stretch, index) => (
            <span key={index} style={STRETCH}>
              {stretch}
            </span>
          ))}
        </div>
      )}
    </div>
  );
});
