import { describe, expect, it } from 'vitest';
import { fixBoldSpacing, mapOutsideMath, sanitizeAnswerMarkdown, spaceAfterBold, stripPromptTags } from '.';

describe('sanitizeAnswerMarkdown', () => {
  it.each([
    ['two prices are escaped', 'It costs $5 and $10 today.', false, 'It costs \\$5 and \\$10 today.'],
    ['a price range is escaped', 'Budget: $5-$10 per seat.', false, 'Budget: \\$5-\\$10 per seat.'],
    ['single-letter maths stays maths', 'Let $x$ and $y$ be numbers.', false, 'Let $x$ and $y$ be numbers.'],
    ['a price before a formula', 'It costs $5 and the formula is $x^2$.', false, 'It costs \\$5 and the formula is $x^2$.'],
    ['a price with a currency word before a formula', 'Pay $20 USD now, then $a+b$ holds.', false, 'Pay \\$20 USD now, then $a+b$ holds.'],
    ['a lone price at the end', 'Only $99.', false, 'Only \\$99.'],
    ['an unclosed \\( while streaming hides the formula', 'Area: \\(\\pi r^', true, 'Area: '],
    ['an unclosed \\( outside streaming stays', 'Area: \\(\\pi r^', false, 'Area: \\(\\pi r^'],
    ['\\( \\) becomes inline dollars', 'Area \\(\\pi r^2\\) here', false, 'Area $\\pi r^2$ here'],
    ['\\[ \\] becomes a display block', 'Sum:\\[a+b\\]done', false, 'Sum:\n$$\na+b\n$$\ndone'],
    ['dollars in backticks stay', 'Use `$5 and $10` literally', false, 'Use `$5 and $10` literally'],
    ['dollars in fenced code stay', 'Code:\n```\nprice = $5 and $10\n** x **\n```\nafter $5 and $6', false, 'Code:\n```\nprice = $5 and $10\n** x **\n```\nafter \\$5 and \\$6'],
    ['an escaped dollar is not escaped again', 'Costs \\$5 only', false, 'Costs \\$5 only'],
    ['an unclosed dollar while streaming waits', 'Then $x + ', true, 'Then '],
    ['a price still arriving is escaped while streaming', 'Итого $5, $', true, 'Итого \\$5, '],
    ['the same text when complete stays as written', 'Итого $5, $', false, 'Итого $5, $'],
    ['display maths is copied whole', 'See $$5 + 5$$ ok', false, 'See $$5 + 5$$ ok'],
    ['padded bold between words', 'это** важное **слово', false, 'это **важное** слово'],
    ['padded bold in parentheses', '(** важно **)', false, '(**важно**)'],
    ['correct bold stays', 'A **bold** word', false, 'A **bold** word'],
    ['bold glued to a Russian word', '**Итог**сделать', false, '**Итог** сделать'],
    ['bold before a full stop stays', 'Это **итог**.', false, 'Это **итог**.'],
    ['bold inside maths is left alone', 'A $** x **$ B', false, 'A $** x **$ B'],
    ['the answer-choice line is repaired', '**Ответ: \\*\\* B) Париж**\\*\\*', false, '**Ответ: B) Париж**'],
    ['an indented answer-choice line keeps its indent', 'Q\n  **Ответ:\\*\\*А) да**', false, 'Q\n  **Ответ:А) да**'],
    ['prompt tags go first', 'A<task_0a1b2c3d> $5 and $6', false, 'A \\$5 and \\$6'],
  ])('%s', (_name, input, streaming, expected) => {
    expect(sanitizeAnswerMarkdown(input, streaming)).toBe(expected);
  });

  it.each([
    // ">x" right after the closer reads as maths, so the opener is a price...
    ['on the same line', 'Pay $5 USD $>x+1 $y$', 'Pay \\$5 USD $>x+1 $y$'],
    // ...but at the start of a quoted line it is the quote's marker.
    ['starting a quote', 'Pay $5 USD $\n>x+1 $y$', 'Pay $5 USD $\n>x+1 $y$'],
  ])('a ">" after the closer %s', (_name, input, expected) => {
    expect(sanitizeAnswerMarkdown(input)).toBe(expected);
  });
});

describe('stripPromptTags', () => {
  it.each([
    ['angle brackets', 'a<transcript_0123abcd>b</transcript_0123ABCD>c', 'abc'],
    ['HTML entities with a backslash', 'x\\&lt;rag_context_deadbeef&gt;y', 'xy'],
    ['seven hex digits stay', 'a<task_0123abc>b', 'a<task_0123abc>b'],
    ['nine hex digits stay', 'a<task_0123abcde>b', 'a<task_0123abcde>b'],
    ['an unknown name stays', 'a<notes_0123abcd>b', 'a<notes_0123abcd>b'],
    ['full-width brackets go with the tag', 'a＜summary_0123abcd＞b', 'ab'],
    ['a zero-width space inside goes with the tag', 'a<sum\u200Bmary_0123abcd>b', 'ab'],
    ['spaces around stay', 'a <wish_00000000> b', 'a  b'],
    ['other text is not normalised', 'ﬁ ＡＢ', 'ﬁ ＡＢ'],
  ])('%s', (_name, input, expected) => {
    expect(stripPromptTags(input)).toBe(expected);
  });
});

describe('bold helpers', () => {
  it('fixBoldSpacing repairs each padded span and keeps spaces already there', () => {
    expect(fixBoldSpacing('**a ** and ** b** then «** c **»')).toBe('**a** and **b** then «**c**»');
  });

  it('spaceAfterBold leaves bold before punctuation or a space', () => {
    expect(spaceAfterBold('**a**, **b** c **d**e')).toBe('**a**, **b** c **d** e');
  });

  it('mapOutsideMath skips maths spans and escaped dollars', () => {
    expect(mapOutsideMath('a \\$ b $x$ c $$y$$ d $ e', (plain) => plain.toUpperCase())).toBe('A \\$ B $x$ C $$y$$ D $ E');
  });
});
