// One renderer configuration for every view of answers: GitHub Markdown with
// maths (a single "$" opens inline maths) typeset by KaTeX. Raw HTML is
// never turned into elements and KaTeX never gets `trust`: answers carry
// other people's words.
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import type { Options } from 'react-markdown';

export const KATEX_OPTIONS = { maxSize: 100, maxExpand: 1000, throwOnError: false } as const;

export const ANSWER_REMARK_PLUGINS: NonNullable<Options['remarkPlugins']> = [remarkGfm, remarkMath];
export const ANSWER_REHYPE_PLUGINS: NonNullable<Options['rehypePlugins']> = [[rehypeKatex, KATEX_OPTIONS]];
