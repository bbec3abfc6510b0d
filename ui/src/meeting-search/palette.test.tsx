import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, flush, installFakeProgram, removeFakeProgram, type, useFakeTimers, type FakeProgram } from '../account/testing';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { MeetingSearch } from './MeetingSearchPalette';
import { loadRecentSearches, RECENT_SEARCHES_KEY, rememberSearch } from './palette-model';

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    removeItem: (key: string) => void map.delete(key),
  };
}

describe('recent searches', () => {
  it('keep five, newest first, each once', () => {
    const storage = memoryStorage();
    for (const text of ['один', 'два', 'три', 'четыре', 'пять', 'шесть']) rememberSearch(storage, text);
    expect(loadRecentSearches(storage)).toEqual(['шесть', 'пять', 'четыре', 'три', 'два']);
    expect(rememberSearch(storage, '  три ')).toEqual(['три', 'шесть', 'пять', 'четыре', 'два']);
    expect(rememberSearch(storage, 'x')).toEqual(['три', 'шесть', 'пять', 'четыре', 'два']);
  });

  it.each(['not json', '{"a":1}', 'null'])('read %j as an empty list', (stored) => {
    expect(loadRecentSearches(memoryStorage({ [RECENT_SEARCHES_KEY]: stored }))).toEqual([]);
  });
});

const MEETINGS = [
  { id: '11111111-1111-4111-8111-111111111111', title: 'Бюджет', status: 'finished', started_at: '2025-03-04T10:00:00Z', description: 'Квартал' },
  { id: '22222222-2222-4222-8222-222222222222', title: '', status: 'finished', started_at: '2025-03-05T10:00:00Z', type: 'Созвон' },
];

let program: FakeProgram;
let root: Root | undefined;
let container: HTMLElement;
let where = '';
let down = false;

function Location() {
  where = useLocation().pathname;
  return null;
}

const searches = () =>
  program
    .argsOf('meetings_api_request')
    .map((args) => String(args.path))
    .filter((path) => path.startsWith('/api/meetings/search'));

async function mount() {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement('div');
  document.body.append(container);
  await act(async () => {
    root = createRoot(container);
    root.render(
      <LocalizationProvider forcedLocale="ru">
        <MemoryRouter>
          <MeetingSearch />
          <input data-other-field />
          <Location />
        </MemoryRouter>
      </LocalizationProvider>,
    );
  });
  await flush();
}

const palette = () => document.querySelector('[data-search-palette]');
const paletteInput = () => palette()?.querySelector('input') as HTMLInputElement;
const groups = () => [...document.querySelectorAll('[cmdk-group-heading]')].map((el) => el.textContent);
const items = () => [...document.querySelectorAll('[cmdk-item]')].map((el) => el.textContent?.trim());

async function press(target: EventTarget, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  await act(async () => target.dispatchEvent(event));
  await flush();
  return event;
}

describe('the search palette', () => {
  beforeEach(() => {
    useFakeTimers();
    // cmdk measures its list and scrolls to the chosen item; jsdom has neither.
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
    Element.prototype.scrollIntoView ??= () => {};
    window.localStorage.clear();
    down = false;
    program = installFakeProgram();
    program.on('meetings_api_request', ({ path }) => {
      if (down) throw 'HTTP 503: backend down';
      const text = String(path);
      if (text.startsWith('/api/meetings/search')) {
        const q = decodeURIComponent(text.split('q=')[1] ?? '');
        return MEETINGS.filter((meeting) => meeting.title.toLowerCase().includes(q));
      }
      if (text.startsWith('/api/meetings?')) return MEETINGS;
      throw `unexpected ${text}`;
    });
    program.on('get_quick_settings', () => null);
  });

  afterEach(async () => {
    await act(async () => root?.unmount());
    container.remove();
    removeFakeProgram();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('opens on "/" outside fields, not in a field or with Ctrl', async () => {
    await mount();
    const typed = await press(document.querySelector('[data-other-field]') as HTMLElement, { key: '/', code: 'Slash' });
    expect(typed.defaultPrevented).toBe(false);
    expect(await press(document.body, { key: '/', code: 'Slash', ctrlKey: true })).toHaveProperty('defaultPrevented', false);
    expect(palette()).toBeNull();
    const opened = await press(document.body, { key: '/', code: 'Slash' });
    expect(opened.defaultPrevented).toBe(true);
    expect(palette()).not.toBeNull();
    // Inside the palette "/" is just a character of the query.
    expect((await press(paletteInput(), { key: '/', code: 'Slash' })).defaultPrevented).toBe(false);
  });

  it('shows sections and recent meetings, then searches once 350 ms after the last change', async () => {
    await mount();
    await press(document.body, { key: '/' });
    expect(groups()).toEqual(['Быстрые действия', 'Недавние встречи']);
    expect(items()).toEqual(['homeВстречи', 'settingsНастройки', expect.stringContaining('Бюджет'), expect.stringContaining('Без названия')]);
    expect(items()[3]).toContain('Созвон');
    await type(paletteInput(), 'Бю');
    await advance(200);
    await type(paletteInput(), 'Бюдж');
    await advance(349);
    expect(searches()).toEqual([]);
    await advance(1);
    expect(searches()).toEqual([`/api/meetings/search?q=${encodeURIComponent('бюдж')}`]);
    expect(groups()).toEqual(['Встречи']);
    expect(items()[0]).toContain('Бюджет');
  });

  it('searches nothing for one letter and lists the matching sections', async () => {
    await mount();
    await press(document.body, { key: '/' });
    await type(paletteInput(), 'Э');
    await advance(1000);
    expect(searches()).toEqual([]);
    expect(groups()).toEqual(['Разделы']);
    expect(items()).toEqual(['settingsНастройки']);
    await type(paletteInput(), 'ъъ');
    await advance(400);
    expect(document.body.textContent).toContain('Ничего не найдено.');
  });

  it('remembers the query of a chosen meeting once and opens the meeting', async () => {
    await mount();
    for (let round = 0; round < 2; round += 1) {
      await press(document.body, { key: '/' });
      await type(paletteInput(), ' Бюджет ');
      await advance(350);
      await act(async () => (document.querySelector(`[data-meeting-id="${MEETINGS[0]?.id}"]`) as HTMLElement).click());
      await flush();
      expect(palette()).toBeNull();
      expect(where).toBe(`/meetings/${MEETINGS[0]?.id}`);
    }
    expect(loadRecentSearches(window.localStorage)).toEqual(['бюджет']);
    await press(document.body, { key: '/' });
    expect(groups()).toContain('Недавние поиски');
    await act(async () => (document.querySelector('[cmdk-item][data-value="recent-бюджет"]') as HTMLElement).click());
    expect(paletteInput().value).toBe('бюджет');
    await type(paletteInput(), '');
    await act(async () => (document.querySelector('[cmdk-item][data-value="clear-recent"]') as HTMLElement).click());
    expect(groups()).not.toContain('Недавние поиски');
    expect(window.localStorage.getItem(RECENT_SEARCHES_KEY)).toBeNull();
  });

  it('with the backend down still shows the sections, the recent searches and the search error', async () => {
    window.localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(['план']));
    down = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount();
    await press(document.body, { key: '/' });
    expect(groups()).toEqual(['Быстрые действия', 'Недавние поиски']);
    expect(warn).toHaveBeenCalledWith('[search] listMeetings failed:', 'HTTP 503: backend down');
    await type(paletteInput(), 'план');
    await advance(350);
    expect(items()).toContain('cloud_offНе удалось выполнить поиск: проверьте соединение');
    expect(warn).toHaveBeenCalledWith('[search] searchMeetings failed:', 'HTTP 503: backend down');
  });

  it('ignores an answer that arrives after the palette closed', async () => {
    let answer: (value: unknown) => void = () => {};
    program.on('meetings_api_request', ({ path }) =>
      String(path).startsWith('/api/meetings/search') ? new Promise((resolve) => (answer = resolve)) : [],
    );
    await mount();
    await press(document.body, { key: '/' });
    await type(paletteInput(), 'бюджет');
    await advance(350);
    expect(searches()).toHaveLength(1);
    await press(document.body, { key: 'Escape' });
    expect(palette()).toBeNull();
    await act(async () => answer(MEETINGS));
    await press(document.body, { key: '/' });
    expect(paletteInput().value).toBe('');
    expect(groups()).toEqual(['Быстрые действия']);
  });
});
