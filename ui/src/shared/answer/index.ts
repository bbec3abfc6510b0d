// Answers, summaries and replies about a meeting as the pages render them.
export { fixBoldSpacing, spaceAfterBold } from './bold-spacing';
export { mapOutsideMath, normalizeMathDelimiters } from './math-delimiters';
export { stripPromptTags } from './prompt-tags';
export { sanitizeAnswerMarkdown } from './sanitize';
export { ANSWER_REHYPE_PLUGINS, ANSWER_REMARK_PLUGINS, KATEX_OPTIONS } from './renderer';
