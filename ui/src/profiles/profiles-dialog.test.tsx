// The profiles dialog on fake timers against a profiles backend held in
// memory: debounced saving, failed saves kept and merged, the flush before
// closing, the active-profile events, deletion with undo, the summary
// template's sections, and the picker.
import { act } from 'react';
import { Toaster } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, button, click, flush, installFakeProgram, mountSignedIn, removeFakeProgram, useFakeTimers, type FakeProgram, type Mounted } from '../account/testing';
import { ProfilePicker } from './ProfilePicker';
import type { Profile } from './profiles-api';
import { ProfilesManager, SAVE_FAILED_TEXT } from './ProfilesManager';

const profile = (id: string, name: string, extra: Partial<Profile> = {}): Profile => ({
  id,
  name,
  prompt: '',
  notes_template: null,
  is_auto: false,
  is_default: false,
  is_active: false,
  sort_order: 0,
  ...extra,
});

interface Backend {
  profiles: Profile[];
  failPatch: boolean;
  requests: Array<{ method: string; path: string; body: unknown }>;
}

function serveProfiles(program: FakeProgram, start: Profile[]): Backend {
  const backend: Backend = { profiles: start, failPatch: false, requests: [] };
  program.on('kb_list', () => ({ docs: [] }));
  program.on('meetings_api_request', ({ method, path, body }) => {
    const m = String(method);
    const p = String(path);
    backend.requests.push({ method: m, path: p, body });
    const id = /^\/api\/profiles\/([^/]+)/.exec(p)?.[1];
    const found = backend.profiles.find((x) => x.id === id);
    if (m === 'GET' && p === '/api/profiles') return structuredClone(backend.profiles);
    if (m === 'PATCH' && found) {
      if (backend.failPatch) throw 'HTTP 503: {"detail":"down"}';
      Object.assign(found, body);
      return structuredClone(found);
    }
    if (m === 'DELETE' && found) {
      backend.profiles = backend.profiles.filter((x) => x !== found);
      if (found.is_active && backend.profiles[0]) backend.profiles[0].is_active = true;
      return null;
    }
    if (m === 'POST' && p.endsWith('/set-active') && found) {
      for (const x of backend.profiles) x.is_active = x === found;
      return structuredClone(found);
    }
    if (m === 'POST' && p === '/api/profiles') {
      const created = profile(`p-${backend.profiles.length + 1}`, (body as { name: string }).name, body as Partial<Profile>);
      backend.profiles.push(created);
      return structuredClone(created);
    }
    throw `HTTP 404: {"detail":"no route ${m} ${p}"}`;
  });
  return backend;
}

const patches = (backend: Backend) => backend.requests.filter((r) => r.method === 'PATCH').map((r) => r.body);
const emitted = (program: FakeProgram, event: string) => program.argsOf('plugin:event|emit').filter((a) => a.event === event).length;

async function edit(element: HTMLInputElement | HTMLTextAreaElement, value: string): Promise<void> {
  const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, 'value')?.set?.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await flush();
}

// A menu item by its text (its icon's ligature comes first).
const menuItem = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((element) => element.textContent?.endsWith(name));

const nameField = () => document.querySelector<HTMLInputElement>('input[aria-label="Название профиля"]')!;
const promptField = () => document.querySelector<HTMLTextAreaElement>('textarea')!;

describe('ProfilesManager', () => {
  let program: FakeProgram;
  let backend: Backend;
  let view: Mounted | null = null;
  let closed = 0;

  beforeEach(() => {
    useFakeTimers();
    program = installFakeProgram();
    backend = serveProfiles(program, [
      profile('base', 'Базовый', { is_auto: true }),
      profile('p-1', 'Продажи', { is_active: true, prompt: 'Будь краток' }),
      profile('p-2', 'Найм'),
    ]);
    closed = 0;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  afterEach(async () => {
    await view?.unmount();
    view = null;
    removeFakeProgram();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const open = async () => {
    view = await mountSignedIn(
      program,
      <>
        <ProfilesManager onClose={() => (closed += 1)} />
        <Toaster />
      </>,
    );
    expect(nameField().value).toBe('Продажи'); // the active profile is selected
  };

  it('sends one PATCH with the final name after quick typing', async () => {
    await open();
    for (const step of ['П', 'Пр', 'Пре', 'Пресейл']) {
      await edit(nameField(), step);
      await advance(300);
    }
    expect(patches(backend)).toEqual([]);
    await advance(200);
    expect(patches(backend)).toEqual([{ name: 'Пресейл' }]);
    expect(emitted(program, 'profiles:changed')).toBe(1);
    // The active profile's change also tells the overlay.
    expect(emitted(program, 'profiles:active-changed')).toBe(1);
  });

  it('keeps a failed edit and sends it with the next one, or at once on retry', async () => {
    await open();
    backend.failPatch = true;
    await edit(nameField(), 'Новое имя');
    await advance(500);
    expect(document.body.textContent).toContain(SAVE_FAILED_TEXT);
    expect(nameField().value).toBe('Новое имя');
    backend.failPatch = false;
    await edit(promptField(), 'Коротко');
    await advance(499);
    expect(patches(backend)).toHaveLength(1);
    await advance(1);
    expect(patches(backend)).toEqual([{ name: 'Новое имя' }, { name: 'Новое имя', prompt: 'Коротко' }]);
    expect(document.body.textContent).not.toContain(SAVE_FAILED_TEXT);

    backend.failPatch = true;
    await edit(promptField(), 'Ещё короче');
    await advance(500);
    backend.failPatch = false;
    await click(button('Повторить'), 'the retry button');
    expect(patches(backend).at(-1)).toEqual({ prompt: 'Ещё короче' });
    expect(patches(backend)).toHaveLength(4);
  });

  it('sends pending edits before closing and stays open when that fails', async () => {
    await open();
    backend.failPatch = true;
    await edit(promptField(), 'Черновик');
    await click(button('Закрыть'), 'the close button');
    expect(closed).toBe(0);
    expect(patches(backend)).toEqual([{ prompt: 'Черновик' }]);
    expect(document.body.textContent).toContain(SAVE_FAILED_TEXT);
    backend.failPatch = false;
    await click(button('Закрыть'), 'the close button');
    expect(closed).toBe(1);
    expect(patches(backend)).toEqual([{ prompt: 'Черновик' }, { prompt: 'Черновик' }]);
  });

  it('leaves Escape to an open menu first, then closes', async () => {
    await open();
    await click(button('Действия с профилем'), 'the actions menu');
    const escape = async () => {
      await act(async () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
      await flush();
    };
    await escape();
    expect(menuItem('Удалить профиль')).toBeUndefined();
    expect(closed).toBe(0);
    await escape();
    expect(closed).toBe(1);
  });

  it('deletes only when the undo time runs out, and tells the overlay when the active one went', async () => {
    await open();
    const deletes = () => backend.requests.filter((r) => r.method === 'DELETE').length;
    await click(button('Действия с профилем'), 'the actions menu');
    await click(menuItem('Удалить профиль'), 'the delete item');
    expect(document.querySelector('nav')?.textContent).not.toContain('Продажи');
    await advance(5_000);
    await click(button('Вернуть'), 'the undo button');
    expect(nameField().value).toBe('Продажи');
    await advance(2_000);
    expect(deletes()).toBe(0);

    await click(button('Действия с профилем'), 'the actions menu');
    await click(menuItem('Удалить профиль'), 'the delete item');
    const listsBefore = backend.requests.filter((r) => r.method === 'GET').length;
    await advance(6_000);
    await advance(1_000);
    expect(deletes()).toBe(1);
    expect(backend.requests.filter((r) => r.method === 'GET').length).toBe(listsBefore + 1);
    expect(emitted(program, 'profiles:active-changed')).toBe(1);
  });

  it('fills the default sections into an empty template, stops at twelve and saves no blank title', async () => {
    await open();
    const add = () => button('Добавить раздел')!;
    const titles = () => [...document.querySelectorAll<HTMLInputElement>('input[aria-label="Название раздела"]')];
    await click(add(), 'add section');
    expect(titles().map((input) => input.value)).toEqual(['Главное', 'Обсудили', 'Решения', 'Задачи', 'Открытые вопросы']);
    for (let i = 0; i < 7; i += 1) await click(add(), 'add section');
    expect(titles()).toHaveLength(12);
    expect(add().disabled).toBe(true);
    expect(document.body.textContent).toContain('Максимум 12 разделов');
    await edit(titles()[11]!, '  Итог  ');
    await advance(500);
    const saved = patches(backend).at(-1) as { notes_template: Array<{ title: string }> };
    expect(saved.notes_template.map((s) => s.title)).toEqual(['Главное', 'Обсудили', 'Решения', 'Задачи', 'Открытые вопросы', 'Итог']);
  });
});

describe('ProfilePicker', () => {
  afterEach(() => {
    removeFakeProgram();
    vi.useRealTimers();
  });

  it('applies only its newest load and ignores choosing the active profile', async () => {
    useFakeTimers();
    const program = installFakeProgram();
    const answers: Array<(list: Profile[]) => void> = [];
    program.on('meetings_api_request', ({ method }) => {
      if (method === 'GET') return new Promise<Profile[]>((resolve) => answers.push(resolve));
      throw 'HTTP 500: {}';
    });
    const view = await mountSignedIn(program, <ProfilePicker />);
    // A second load starts (profiles changed) before the first answers.
    const listener = program.argsOf('plugin:event|listen').find((a) => a.event === 'profiles:changed');
    expect(listener).toBeDefined();
    const { runCallback } = await import('../shared/bridge/callbacks');
    await act(async () => void runCallback(listener!.handler as number, { event: 'profiles:changed', id: 1 }));
    await flush();
    expect(answers).toHaveLength(2);
    answers[1]!([profile('p-2', 'Новый', { is_active: true })]);
    await flush();
    answers[0]!([profile('p-1', 'Старый', { is_active: true })]);
    await flush();
    const trigger = document.querySelector<HTMLButtonElement>('button[aria-haspopup="menu"]')!;
    expect(trigger.getAttribute('aria-label')).toBe('Профиль встречи: Новый. Сменить профиль');
    await click(trigger, 'the picker');
    await click([...document.querySelectorAll<HTMLButtonElement>('[role="menuitemradio"]')][0], 'the active profile');
    expect(program.argsOf('meetings_api_request').filter((a) => a.method === 'POST')).toEqual([]);
    await view.unmount();
  });
});
