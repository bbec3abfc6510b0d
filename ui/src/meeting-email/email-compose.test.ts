import { describe, expect, it } from 'vitest';
import {
  addRecipients,
  changeSections,
  composeHtml,
  composeText,
  failureNeedsNewKey,
  htmlToText,
  SECTION_MARKER,
  sendOutcome,
  textToHtml,
  type Composer,
} from './email-compose';

const composer = (texts: Partial<Composer['texts']> = {}): Composer => ({
  t: (text) => text,
  texts: { summary: 'Итоги:\n- первое\n- второе', transcript: 'Я · 00:01\nПривет', chat: '', ...texts },
});

describe('text to HTML', () => {
  it.each([
    ['a block ending in a list gets a bold lead and the list', 'Задачи\nна неделю\n- купить <хлеб>\n- позвонить', '<p><strong>Задачи<br>на неделю</strong></p><ul><li>купить &lt;хлеб&gt;</li><li>позвонить</li></ul>'],
    ['a list alone has no lead', '- a\n- b', '<ul><li>a</li><li>b</li></ul>'],
    ['a hyphen line followed by plain lines stays a paragraph', '- a\nb', '<p>- a<br>b</p>'],
    ['a first line ending in ":" is bold', 'Итог:\nвсё хорошо', '<p><strong>Итог:</strong><br>всё хорошо</p>'],
    ['blocks split at blank lines, empty lines dropped', ' one \n\n\n\n  \ntwo & "three"', '<p>one</p><p>two &amp; &quot;three&quot;</p>'],
    ['Windows line breaks split the same way', 'a\r\n\r\nb', '<p>a</p><p>b</p>'],
  ])('%s', (_, text, html) => {
    expect(textToHtml(text)).toBe(html);
  });

  it('makes the first line bold when asked', () => {
    expect(textToHtml('Я · 00:01\nПривет', true)).toBe('<p><strong>Я · 00:01</strong><br>Привет</p>');
  });
});

describe('composing the message', () => {
  it('puts the chosen sections with content after the greeting in canonical order', () => {
    const c = composer({ chat: 'Вопрос: как?' });
    expect(composeText(['chat', 'summary', 'transcript'], c)).toBe(
      'Здравствуйте!\n\nОтправляю материалы встречи.\n\nСводка\n\nИтоги:\n- первое\n- второе\n\nТранскрипт\n\nЯ · 00:01\nПривет\n\nЧат\n\nВопрос: как?',
    );
    const html = composeHtml(['transcript', 'summary'], c);
    const root = document.createElement('div');
    root.innerHTML = html;
    expect([...root.querySelectorAll(`[${SECTION_MARKER}]`)].map((el) => el.getAttribute(SECTION_MARKER))).toEqual(['summary', 'transcript']);
    expect(html.startsWith('<p>Здравствуйте!</p><p>Отправляю материалы встречи.</p>')).toBe(true);
    expect(root.querySelector(`[${SECTION_MARKER}="transcript"] strong:nth-of-type(1)`)?.textContent).toBe('Транскрипт');
  });

  it('leaves out a section without content', () => {
    expect(composeHtml(['chat'], composer())).not.toContain(SECTION_MARKER);
  });
});

describe('changing the sections', () => {
  const edit = (html: string, section: string, text: string) => {
    const root = document.createElement('div');
    root.innerHTML = html;
    root.querySelector(`[${SECTION_MARKER}="${section}"]`)?.append(Object.assign(document.createElement('p'), { textContent: text }));
    return root.innerHTML;
  };

  it('keeps the edit of the transcript section when the summary is removed', () => {
    const c = composer();
    const start = edit(composeHtml(['summary', 'transcript'], c), 'transcript', 'моя правка');
    const after = changeSections(start, ['summary', 'transcript'], ['transcript'], c);
    expect(after).toContain('моя правка');
    expect(after).not.toContain(`${SECTION_MARKER}="summary"`);
    expect(after.startsWith('<p>Здравствуйте!</p>')).toBe(true);
    expect(htmlToText(after)).toBe('Здравствуйте!\n\nОтправляю материалы встречи.\n\nТранскрипт\n\nЯ · 00:01\nПривет\n\nмоя правка');
  });

  it('composes a new section in its place in the order and keeps edited ones', () => {
    const c = composer({ chat: 'Ответ' });
    const start = edit(composeHtml(['summary', 'chat'], c), 'chat', 'в чате');
    const after = changeSections(start, ['summary', 'chat'], ['summary', 'chat', 'transcript'], c);
    const root = document.createElement('div');
    root.innerHTML = after;
    expect([...root.querySelectorAll(`[${SECTION_MARKER}]`)].map((el) => el.getAttribute(SECTION_MARKER))).toEqual(['summary', 'transcript', 'chat']);
    expect(after).toContain('в чате');
  });

  it('leaves the HTML alone when the user deleted a chosen section', () => {
    const c = composer();
    const root = document.createElement('div');
    root.innerHTML = composeHtml(['summary', 'transcript'], c);
    root.querySelector(`[${SECTION_MARKER}="summary"]`)?.remove();
    const html = root.innerHTML;
    expect(changeSections(html, ['summary', 'transcript'], ['transcript', 'chat'], composer({ chat: 'x' }))).toBe(html);
  });

  it('appends the new sections when none was chosen', () => {
    const c = composer();
    const start = '<p>Моё письмо</p>';
    expect(changeSections(start, [], ['transcript'], c)).toBe(`${start}<div ${SECTION_MARKER}="transcript"><p><strong>Транскрипт</strong></p><p><strong>Я · 00:01</strong><br>Привет</p></div>`);
  });
});

describe('recipients', () => {
  it.each([
    ['split at commas, semicolons and spaces, lower-cased and united', ['a@x.ru'], 'B@x.ru, c@y.org;a@x.ru  d@z.io', { recipients: ['a@x.ru', 'b@x.ru', 'c@y.org', 'd@z.io'] }],
    ['a valid address with a word lacking "@" adds nothing', [], 'ok@x.ru word', { error: 'Проверьте email получателя' }],
    ['no dot after the at sign', [], 'a@localhost', { error: 'Проверьте email получателя' }],
    ['two at signs', [], 'a@b@c.ru', { error: 'Проверьте email получателя' }],
    ['more than ten in all is refused', Array.from({ length: 9 }, (_, n) => `u${n}@x.ru`), 'a@x.ru b@x.ru', { error: 'Можно добавить не больше 10 адресов' }],
    ['ten in all is fine, duplicates do not count', Array.from({ length: 9 }, (_, n) => `u${n}@x.ru`), 'U0@x.ru a@x.ru', { recipients: [...Array.from({ length: 9 }, (_, n) => `u${n}@x.ru`), 'a@x.ru'] }],
  ])('%s', (_, current, entry, result) => {
    expect(addRecipients(current, entry)).toEqual(result);
  });
});

describe('the outcome of a send', () => {
  it.each([
    [{ status: 'sent' }, { kind: 'sent' }],
    [{ status: 'partial' }, { kind: 'partial-unnamed' }],
    [{ status: 'partial', failed_recipients: [] }, { kind: 'partial-unnamed' }],
    [{ status: 'partial', failed_recipients: ['B@x.ru', 7] }, { kind: 'partial', failed: ['b@x.ru'] }],
  ])('%j', (reply, outcome) => {
    expect(sendOutcome(reply)).toEqual(outcome);
  });

  it.each([
    ['HTTP 502: bad gateway', true],
    ['HTTP 500: {"detail":{"code":"EMAIL_DELIVERY_FAILED"}}', true],
    ['HTTP 409: {"detail":{"code":"email_delivery_uncertain"}}', false],
    ['timed out', false],
  ])('a failure %j takes a new key: %s', (text, renewed) => {
    expect(failureNeedsNewKey(text)).toBe(renewed);
  });
});
