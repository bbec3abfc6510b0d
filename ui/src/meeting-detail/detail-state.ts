// The meeting detail's one reducer: the meeting with its parsed summary, the
// loaded transcript lines and chat turns, and the view's switches.
import {
  mergeTranscriptLines,
  type ChatTurn,
  type Meeting,
  type ParsedSummary,
  type TranscriptLineRecord,
} from '../shared/meetings-api';

export type LoadStatus = 'loading' | 'ready' | 'error';
export type DetailTab = 'summary' | 'transcript' | 'chat';
export const DETAIL_TABS: readonly DetailTab[] = ['summary', 'transcript', 'chat'];

export interface DetailState {
  meeting: Meeting | null;
  summary: ParsedSummary | undefined;
  transcript: TranscriptLineRecord[];
  turns: ChatTurn[];
  load: LoadStatus;
  detailsLoad: LoadStatus;
  loadError: unknown;
  activeTab: DetailTab;
  summaryBusy: boolean;
  summaryError: boolean;
  remainingToday: number | undefined;
  askOpen: boolean;
  regenerateOpen: boolean;
}

export type DetailAction =
  | { type: 'resetForLoad' }
  | { type: 'meetingLoaded'; meeting: Meeting; summary: ParsedSummary | undefined }
  | { type: 'detailsLoaded'; transcript: TranscriptLineRecord[]; turns: ChatTurn[] }
  | { type: 'replaceTranscript'; lines: TranscriptLineRecord[]; fromTs: number }
  | { type: 'mergeTranscript'; lines: TranscriptLineRecord[] }
  | { type: 'detailsError' }
  | { type: 'detailsRetry' }
  | { type: 'loadError'; cause: unknown }
  | { type: 'setTab'; tab: DetailTab }
  | { type: 'summaryStart' }
  | { type: 'summaryDone'; summary: ParsedSummary | undefined; remaining: number | undefined }
  | { type: 'summaryFail' }
  | { type: 'patchSummary'; summary: ParsedSummary }
  | { type: 'setMeeting'; meeting: Meeting }
  | { type: 'appendTurn'; turn: ChatTurn }
  | { type: 'setAsk'; open: boolean }
  | { type: 'setRegenerate'; open: boolean };

export const initialDetailState: DetailState = {
  meeting: null,
  summary: undefined,
  transcript: [],
  turns: [],
  load: 'loading',
  detailsLoad: 'loading',
  loadError: undefined,
  activeTab: 'summary',
  summaryBusy: false,
  summaryError: false,
  remainingToday: undefined,
  askOpen: false,
  regenerateOpen: false,
};

// The lines from `fromTs` on give way to `lines`; the older ones stay.
export function replaceLinesFrom(
  current: readonly TranscriptLineRecord[],
  lines: readonly TranscriptLineRecord[],
  fromTs: number,
): TranscriptLineRecord[] {
  return mergeTranscriptLines(
    current.filter((line) => line.ts_ms < fromTs),
    lines,
  );
}

export function detailReducer(state: DetailState, action: DetailAction): DetailState {
  switch (action.type) {
    case 'resetForLoad':
      return initialDetailState;
    case 'meetingLoaded': {
      const { meeting, summary } = action;
      return {
        ...state,
        meeting,
        summary,
        summaryBusy: meeting.summary_status === 'generating',
        summaryError: meeting.summary_status === 'failed' && summary === undefined,
        load: 'ready',
        remainingToday: typeof meeting.summary_remaining_today === 'number' ? meeting.summary_remaining_today : state.remainingToday,
      };
    }
    case 'detailsLoaded':
      return { ...state, transcript: action.transcript, turns: action.turns, detailsLoad: 'ready' };
    case 'replaceTranscript':
      return { ...state, transcript: replaceLinesFrom(state.transcript, action.lines, action.fromTs) };
    case 'mergeTranscript':
      return { ...state, transcript: mergeTranscriptLines(state.transcript, action.lines) };
    case 'detailsError':
      return { ...state, detailsLoad: 'error' };
    case 'detailsRetry':
      return { ...state, detailsLoad: 'loading' };
    case 'loadError':
      return { ...state, load: 'error', loadError: action.cause };
    case 'setTab':
      return { ...state, activeTab: action.tab };
    case 'summaryStart':
      return { ...state, summaryBusy: true, summaryError: false };
    case 'summaryDone':
      return { ...state, summaryBusy: false, summaryError: false, summary: action.summary, remainingToday: action.remaining };
    case 'summaryFail':
      return { ...state, summaryBusy: false, summaryError: state.summary === undefined };
    case 'patchSummary':
      return { ...state, summary: action.summary };
    case 'setMeeting':
      return { ...state, meeting: action.meeting };
    case 'appendTurn': {
      const { turn } = action;
      if (state.meeting === null || turn.meeting_id !== state.meeting.id) return state;
      if (state.turns.some((known) => known.id === turn.id)) return state;
      return { ...state, turns: [...state.turns, turn] };
    }
    case 'setAsk':
      return { ...state, askOpen: action.open };
    case 'setRegenerate':
      return { ...state, regenerateOpen: action.open };
  }
}
