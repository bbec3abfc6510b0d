// The title bar's search field and its palette: sections of the program,
// recent meetings and searches, and a search over the content of every
// meeting. The palette filters by itself; cmdk's own filter is off.
import { Command } from 'cmdk';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Dialog, Spinner } from '../account/Dialog';
import { useDisplayTimeZone } from '../account/display-time-zone';
import { meetingPath } from '../home/HomeEventBridge';
import { Icon } from '../home/Icon';
import { openSettingsAt } from '../home/settings';
import { useLocalization } from '../shared/LocalizationProvider';
import { listMeetings, searchMeetings, toMeetingListItem, type Meeting, type MeetingListItem } from '../shared/meetings-api';
import { usableTimeZone } from '../meeting-list/day-groups';
import {
  clearRecentSearches,
  loadRecentSearches,
  matchingSections,
  MIN_QUERY_LENGTH,
  normaliseQuery,
  RECENT_MEETINGS_SHOWN,
  rememberSearch,
  SEARCH_DELAY_MS,
  SECTIONS,
  type PaletteSection,
} from './palette-model';

interface FoundMeeting {
  item: MeetingListItem;
  type: string | null;
}

const found = (meeting: Meeting): FoundMeeting => ({
  item: toMeetingListItem(meeting),
  type: typeof meeting.type === 'string' && meeting.type.trim() !== '' ? meeting.type.trim() : null,
});

const storage = () => window.localStorage;

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

// "/" anywhere in the window, unless typed into a field or with a modifier.
export function isPaletteKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return false;
  if (event.code !== 'Slash' && event.key !== '/') return false;
  return !isEditable(event.target);
}

const GROUP = 'text-sm [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:text-muted-foreground';
const ITEM =
  'flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 data-[disabled=true]:cursor-default data-[disabled=true]:text-muted-foreground data-[selected=true]:bg-accent';

function MeetingItem({ meeting, onSelect }: { meeting: FoundMeeting; onSelect: () => void }) {
  const { t, locale } = useLocalization();
  const zone = usableTimeZone(useDisplayTimeZone());
  const { item, type } = meeting;
  const started = Date.parse(item.startedAt);
  const date = Number.isNaN(started) ? '' : new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: zone }).format(started);
  return (
    <Command.Item value={`meeting-${item.id}`} onSelect={onSelect} className={ITEM} data-meeting-id={item.id}>
      <Icon name="event_note" size={18} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="flex items-center gap-2">
          <span className="truncate font-medium">{item.title || t('Без названия')}</span>
          {type !== null && <span className="shrink-0 rounded bg-muted px-1.5 text-xs">{type}</span>}
          <span className="ml-auto shrink-0 text-xs text-muted-foreground">{date}</span>
        </span>
        {item.description !== '' && <span className="truncate text-xs text-muted-foreground">{item.description}</span>}
      </span>
    </Command.Item>
  );
}

export function SearchPalette({ onClose }: { onClose: () => void }) {
  const { t } = useLocalization();
  const navigate = useNavigate();
  const [input, setInput] = useState('');
  const [recent, setRecent] = useState<string[]>(() => loadRecentSearches(storage()));
  const [recentMeetings, setRecentMeetings] = useState<FoundMeeting[]>([]);
  const [results, setResults] = useState<FoundMeeting[]>([]);
  const [searching, setSearching] = useState(false);
  const [failed, setFailed] = useState(false);
  const query = normaliseQuery(input);

  useEffect(() => {
    let current = true;
    setRecentMeetings([]);
    setFailed(false);
    listMeetings()
      .then((meetings) => {
        if (current) setRecentMeetings(meetings.slice(0, RECENT_MEETINGS_SHOWN).map(found));
      })
      .catch((error: unknown) => console.warn('[search] listMeetings failed:', error));
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    if (query.length < MIN_QUERY_LENGTH) {
      setResults([]);
      setSearching(false);
      setFailed(false);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      setSearching(true);
      setFailed(false);
      searchMeetings(query)
        .then((meetings) => {
          if (current) setResults(meetings.map(found));
        })
        .catch((error: unknown) => {
          if (!current) return;
          console.warn('[search] searchMeetings failed:', error);
          setResults([]);
          setFailed(true);
        })
        .finally(() => {
          if (current) setSearching(false);
        });
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  const openMeeting = (id: string) => {
    if (query !== '') setRecent(rememberSearch(storage(), query));
    onClose();
    void navigate(meetingPath(id));
  };

  const openSection = (section: PaletteSection) => {
    onClose();
    if (section.id === 'nav-home') void navigate('/');
    // After the palette's close has been handled.
    else setTimeout(() => void openSettingsAt('general'), 0);
  };

  const sectionItem = (section: PaletteSection) => (
    <Command.Item key={section.id} value={section.id} onSelect={() => openSection(section)} className={ITEM}>
      <Icon name={section.id === 'nav-home' ? 'home' : 'settings'} size={18} />
      {t(section.label)}
    </Command.Item>
  );

  const sections = query === '' ? SECTIONS : matchingSections(query, t);
  const showSearching = query.length >= MIN_QUERY_LENGTH && searching && results.length === 0;
  const showFailed = query.length >= MIN_QUERY_LENGTH && failed && results.length === 0;
  const meetingsListed = query === '' ? false : showSearching || showFailed || results.length > 0;
  const nothing =
    query === '' ? false : sections.length === 0 && !meetingsListed;

  return (
    <Dialog
      title={t('Поиск')}
      description={t('Найдите встречу, раздел или недавний поиск')}
      onClose={onClose}
      size="w-[min(560px,94vw)]"
    >
      <Command shouldFilter={false} label={t('Поиск')} className="flex flex-col gap-2" data-search-palette>
        <Command.Input
          autoFocus
          value={input}
          onValueChange={setInput}
          placeholder={t('Поиск встреч и разделов…')}
          className="h-10 w-full rounded-lg border border-border bg-background px-3 text-sm outline-none focus:border-ring"
        />
        <Command.List className="max-h-[55vh] overflow-y-auto">
          {nothing && <p className="px-2 py-4 text-center text-sm text-muted-foreground">{t('Ничего не найдено.')}</p>}
          {query === '' ? (
            <>
              <Command.Group heading={t('Быстрые действия')} className={GROUP}>
                {SECTIONS.map(sectionItem)}
              </Command.Group>
              {recentMeetings.length > 0 && (
                <Command.Group heading={t('Недавние встречи')} className={GROUP}>
                  {recentMeetings.map((meeting) => (
                    <MeetingItem key={meeting.item.id} meeting={meeting} onSelect={() => openMeeting(meeting.item.id)} />
                  ))}
                </Command.Group>
              )}
              {recent.length > 0 && (
                <Command.Group heading={t('Недавние поиски')} className={GROUP}>
                  {recent.map((text) => (
                    <Command.Item key={text} value={`recent-${text}`} onSelect={() => setInput(text)} className={ITEM}>
                      <Icon name="history" size={18} />
                      {text}
                    </Command.Item>
                  ))}
                  <Command.Item
                    value="clear-recent"
                    onSelect={() => {
                      clearRecentSearches(storage());
                      setRecent([]);
                    }}
                    className={`${ITEM} text-muted-foreground`}
                  >
                    <Icon name="delete_sweep" size={18} />
                    {t('Очистить историю')}
                  </Command.Item>
                </Command.Group>
              )}
            </>
          ) : (
            <>
              {sections.length > 0 && (
                <Command.Group heading={t('Разделы')} className={GROUP}>
                  {sections.map(sectionItem)}
                </Command.Group>
              )}
              {meetingsListed && (
                <Command.Group heading={t('Встречи')} className={GROUP}>
                  {showSearching && (
                    <Command.Item value="searching" disabled className={ITEM}>
                      <Spinner />
                      {t('Ищу по содержимому…')}
                    </Command.Item>
                  )}
                  {showFailed && (
                    <Command.Item value="search-failed" disabled className={ITEM}>
                      <Icon name="cloud_off" size={18} />
                      {t('Не удалось выполнить поиск: проверьте соединение')}
                    </Command.Item>
                  )}
                  {results.map((meeting) => (
                    <MeetingItem key={meeting.item.id} meeting={meeting} onSelect={() => openMeeting(meeting.item.id)} />
                  ))}
                </Command.Group>
              )}
            </>
          )}
        </Command.List>
      </Command>
    </Dialog>
  );
}

// The field in the title bar; "/" opens the palette too.
export function MeetingSearch() {
  const { t } = useLocalization();
  const [open, setOpen] = useState(false);
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (openRef.current || !isPaletteKey(event)) return;
      event.preventDefault();
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <>
      <button
        type="button"
        data-slot="meeting-search"
        onClick={() => setOpen(true)}
        className="flex h-8 w-full items-center gap-2 rounded-lg border border-border bg-muted/40 px-2.5 text-sm text-muted-foreground hover:bg-accent"
      >
        <Icon name="search" size={18} />
        <span className="flex-1 text-left">{t('Поиск…')}</span>
        <kbd className="rounded border border-border px-1.5 text-xs">/</kbd>
      </button>
      {open && <SearchPalette onClose={() => setOpen(false)} />}
    </>
  );
}
