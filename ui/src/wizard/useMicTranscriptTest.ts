// The wizard's microphone test: through the program's transcript test, or,
// outside the program, by asking the browser for a microphone stream.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onMicTestEvent, startMicTranscriptTest, stopMicTranscriptTest } from '../shared/commands';
import { isShellPresent } from '../shared/platform';
import { startListening } from '../shared/start-listening';
import { applyMicTestEvent, idleMicTest, type MicTestEvent, type MicTestState } from './mic-test-events';

export interface MicTranscriptTest {
  state: MicTestState;
  start: (micName: string, languageHints: string[]) => Promise<void>;
  stop: () => void;
  // Stops and forgets everything the last test showed.
  reset: () => void;
}

async function browserMicrophone(micName: string): Promise<MediaStream> {
  const media = navigator.mediaDevices;
  let deviceId: string | undefined;
  if (micName !== '') {
    const wanted = micName.toLowerCase();
    const inputs = (await media.enumerateDevices()).filter((device) => device.kind === 'audioinput');
    const match =
      inputs.find((device) => device.label.toLowerCase() === wanted) ??
      inputs.find((device) => {
        const label = device.label.toLowerCase();
        return label !== '' && (label.includes(wanted) || wanted.includes(label));
      });
    deviceId = match?.deviceId;
  }
  return media.getUserMedia({ audio: deviceId === undefined ? true : { deviceId: { exact: deviceId } } });
}

export function useMicTranscriptTest(open: boolean): MicTranscriptTest {
  const [state, setState] = useState<MicTestState>(idleMicTest);
  const stateRef = useRef(state);
  const counter = useRef(0);
  const lastStarted = useRef(0);
  const openRef = useRef(open);
  const stream = useRef<MediaStream | null>(null);
  openRef.current = open;

  const update = useCallback((change: (current: MicTestState) => MicTestState) => {
    stateRef.current = change(stateRef.current);
    setState(stateRef.current);
  }, []);

  const releaseStream = () => {
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
  };

  const stop = useCallback(() => {
    counter.current += 1;
    const wasRunning = stateRef.current.running;
    update((current) => ({ ...current, running: false, listening: false }));
    releaseStream();
    if (wasRunning && isShellPresent()) void stopMicTranscriptTest(lastStarted.current === 0 ? null : lastStarted.current);
  }, [update]);

  const reset = useCallback(() => {
    stop();
    lastStarted.current = 0;
    update(() => idleMicTest);
  }, [stop, update]);

  const start = useCallback(
    async (micName: string, languageHints: string[]) => {
      counter.current += 1;
      const session = counter.current;
      lastStarted.current = session;
      releaseStream();
      update(() => ({ ...idleMicTest, running: true, listening: true }));
      const replaced = () => !openRef.current || counter.current !== session;

      if (!isShellPresent()) {
        try {
          const media = await browserMicrophone(micName);
          if (replaced()) {
            media.getTracks().forEach((track) => track.stop());
            return;
          }
          stream.current = media;
          if (media.getTracks().length > 0) update((current) => ({ ...current, heard: true }));
        } catch {
          if (!replaced()) update((current) => ({ ...current, running: false, listening: false, permissionDenied: true }));
        }
        return;
      }

      try {
        await startMicTranscriptTest(micName === '' ? null : micName, languageHints, session);
        if (replaced()) void stopMicTranscriptTest(session);
      } catch {
        if (replaced()) void stopMicTranscriptTest(session);
        else update((current) => ({ ...current, running: false, listening: false, noSignal: true }));
      }
    },
    [update],
  );

  useEffect(() => {
    if (!open || !isShellPresent()) return undefined;
    return startListening(
      onMicTestEvent,
      (payload) => {
        if (!openRef.current || typeof payload !== 'object' || payload === null) return;
        update((current) => applyMicTestEvent(current, payload as MicTestEvent, counter.current, lastStarted.current));
      },
      (error) => console.error('[onboarding] onMicTestEvent failed:', error),
    );
  }, [open, update]);

  // A closing wizard stops its test.
  useEffect(() => {
    if (!open) return undefined;
    return () => {
      counter.current += 1;
      releaseStream();
      if (stateRef.current.running && isShellPresent()) void stopMicTranscriptTest(lastStarted.current || null);
      stateRef.current = { ...stateRef.current, running: false, listening: false };
    };
  }, [open]);

  return { state, start, stop, reset };
}
