// How one `mic-test-event` changes the wizard's microphone-test state. The
// wizard numbers its test sessions; every start and every stop advances the
// counter, so only the newest session is current. A session the user
// stopped (the last one started) may still deliver its transcript and final
// text.
export interface MicTestEvent {
  kind?: unknown;
  session_id?: unknown;
  final_text?: unknown;
  interim_text?: unknown;
  frames_seen?: unknown;
  done?: unknown;
}

export interface MicTestState {
  listening: boolean;
  running: boolean;
  heard: boolean;
  finalText: string;
  interimText: string;
  permissionDenied: boolean;
  noSignal: boolean;
  pausedByLimit: boolean;
}

export const idleMicTest: MicTestState = {
  listening: false,
  running: false,
  heard: false,
  finalText: '',
  interimText: '',
  permissionDenied: false,
  noSignal: false,
  pausedByLimit: false,
};

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// `current`: the session counter now; `lastStarted`: the id of the last test started.
export function applyMicTestEvent(
  state: MicTestState,
  event: MicTestEvent,
  current: number,
  lastStarted: number,
): MicTestState {
  const finalText = text(event.final_text);
  const interimText = text(event.interim_text);
  const framesSeen = event.frames_seen === true;
  const done = event.done === true;
  const sessionId = event.session_id;
  const isCurrent = sessionId === null || sessionId === undefined || sessionId === current;

  if (!isCurrent) {
    const stoppedByUser = lastStarted !== 0 && sessionId === lastStarted;
    if (!stoppedByUser || (event.kind !== 'transcript' && !done)) return state;
    return {
      ...state,
      finalText: finalText !== '' ? finalText : state.finalText,
      interimText: event.kind === 'transcript' ? interimText : '',
      heard: state.heard || finalText !== '' || interimText !== '' || framesSeen,
    };
  }

  switch (event.kind) {
    case 'transcript':
      return {
        ...state,
        finalText,
        interimText,
        heard: state.heard || finalText !== '' || interimText !== '' || framesSeen,
      };
    case 'limit_reached':
      return {
        ...state,
        finalText: finalText !== '' ? finalText : state.finalText,
        interimText: '',
        running: false,
        listening: false,
        pausedByLimit: true,
      };
    case 'error':
      return { ...state, running: false, listening: false, noSignal: state.noSignal || !state.heard };
    default:
      if (done) {
        // Counted frames alone prove the microphone delivers sound.
        const heard = state.heard || finalText !== '' || framesSeen;
        return {
          ...state,
          finalText: finalText !== '' ? finalText : state.finalText,
          interimText: '',
          heard,
          noSignal: state.noSignal || (state.running && !heard),
          running: false,
          listening: false,
        };
      }
      return framesSeen ? { ...state, heard: true } : state;
  }
}

// The status line: the first that applies.
export function micTestStatus(state: MicTestState): string | null {
  if (state.permissionDenied) return 'Разрешите доступ к микрофону в настройках браузера или системы.';
  if (state.noSignal)
    return 'Не удалось получить сигнал с выбранного микрофона. Проверьте устройство в Настройках или нажмите «Пропустить».';
  if (state.pausedByLimit) return 'Проверка микрофона поставлена на паузу. Нажмите «Начать говорить», чтобы продолжить.';
  if (state.heard) return 'Микрофон работает, сигнал слышно.';
  if (state.listening) return 'Слушаю… скажите пару слов';
  return null;
}
