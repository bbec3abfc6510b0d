import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, click, dialog, flush, installFakeProgram, mountSignedIn, removeFakeProgram, useFakeTimers, type FakeProgram, type Mounted } from '../account/testing';
import type { SectionTexts } from '../meeting-email/email-compose';
import { EmailButton } from './EmailButton';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));
vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }), Toaster: () => null }));

const TEXTS: SectionTexts = { summary: 'Итоги', transcript: 'Я · 00:01\nПривет', chat: '' };
const TITLE = 'Отправить материалы встречи';

let program: FakeProgram;
let mounted: Mounted | undefined;
let showMeeting: (id: string) => void;

function Host({ load }: { load: () => Promise<SectionTexts> }) {
  const [meetingId, setMeetingId] = useState('m-1');
  showMeeting = setMeetingId;
  return <EmailButton meetingId={meetingId} meetingTitle="Планёрка" summaryBusy={false} loadEmailTexts={load} />;
}

const mount = async (load: () => Promise<SectionTexts>) => {
  mounted = await mountSignedIn(program, <Host load={load} />, { sub: 'user-1', email: 'Ada@Example.test' });
};
const emailButton = () => button('Отправить на email');

beforeEach(() => {
  useFakeTimers();
  program = installFakeProgram();
});

afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  removeFakeProgram();
  vi.useRealTimers();
});

describe('the e-mail button of the meeting detail', () => {
  it('opens nothing when the texts cannot be loaded, and the dialog addressed to the account once they can', async () => {
    const load = vi.fn<() => Promise<SectionTexts>>().mockRejectedValueOnce(new Error('HTTP 500')).mockResolvedValueOnce(TEXTS);
    await mount(load);
    await click(emailButton(), 'the e-mail button');
    expect(dialog(TITLE)).toBeUndefined();
    expect(emailButton()?.disabled).toBe(false);

    await click(emailButton(), 'the e-mail button');
    expect(load).toHaveBeenCalledTimes(2);
    const opened = dialog(TITLE);
    expect([...(opened?.querySelectorAll('ul[aria-label="Получатели"] li') ?? [])].map((li) => li.firstChild?.textContent)).toEqual(['ada@example.test']);
  });

  it('drops texts that arrive after another meeting is shown', async () => {
    let resolve: (texts: SectionTexts) => void = () => {};
    await mount(() => new Promise<SectionTexts>((done) => (resolve = done)));
    await click(emailButton(), 'the e-mail button');
    expect(emailButton()?.disabled).toBe(true);
    await act(async () => showMeeting('m-2'));
    await act(async () => resolve(TEXTS));
    await flush();
    expect(dialog(TITLE)).toBeUndefined();
    expect(emailButton()?.disabled).toBe(false);
  });
});
