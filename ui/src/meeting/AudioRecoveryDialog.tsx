// "Проверьте звук": after three failed automatic restarts for a lost
// device, the user picks the microphone and system audio again; the names
// are saved to the quick settings before capture restarts with them.
import { useEffect, useId, useState } from 'react';
import { listDevices } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { patchQuickSettings } from '../shared/quick-settings';
import type { MeetingRuntime } from './runtime';

interface Device {
  name: string;
  kind: string;
  is_default?: boolean;
}

export const DEVICE_LIST_FAILED = 'Не удалось получить список устройств.';
export const AUDIO_NOT_CONFIRMED = 'Звук не подтвердился. Выберите другое устройство и повторите проверку.';

function pick(devices: readonly Device[], kind: string, saved: string): string {
  const ofKind = devices.filter((device) => device.kind === kind);
  return (
    ofKind.find((device) => device.name === saved)?.name ?? ofKind.find((device) => device.is_default === true)?.name ?? ofKind[0]?.name ?? ''
  );
}

function toDevices(reply: unknown): Device[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter((item): item is Device => typeof item === 'object' && item !== null && typeof (item as Device).name === 'string');
}

export function AudioRecoveryDialog({ runtime }: { runtime: MeetingRuntime }) {
  const { t } = useLocalization();
  const titleId = useId();
  const [devices, setDevices] = useState<Device[]>([]);
  const [mic, setMic] = useState('');
  const [loopback, setLoopback] = useState('');
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setMessage(null);
    listDevices().then(
      (reply) => {
        if (!live) return;
        const list = toDevices(reply);
        const saved = runtime.devices();
        setDevices(list);
        setMic(pick(list, 'mic', saved.micName));
        setLoopback(pick(list, 'loopback', saved.loopbackName));
      },
      () => {
        if (live) setMessage(DEVICE_LIST_FAILED);
      },
    );
    return () => {
      live = false;
    };
  }, [runtime]);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    setMessage(null);
    try {
      await patchQuickSettings({ mic_name: mic, loopback_name: loopback });
      runtime.deviceOverride = { micName: mic, loopbackName: loopback };
      runtime.captureWanted = true;
      await runtime.restartCapture();
      runtime.recovery.hideDialog();
    } catch (error) {
      console.warn('[overlay] audio check failed:', error);
      setMessage(AUDIO_NOT_CONFIRMED);
    } finally {
      setChecking(false);
    }
  };

  const select = (label: string, value: string, set: (name: string) => void, kind: string, meterLabel: string) => (
    <label className="flex flex-col gap-1 text-sm">
      <span>{t(label)}</span>
      <select
        aria-label={t(kind === 'mic' ? 'Выбрать микрофон' : 'Выбрать системный звук')}
        value={value}
        disabled={checking}
        onChange={(event) => set(event.target.value)}
        className="rounded-md border border-border bg-background px-2 py-1"
      >
        {devices
          .filter((device) => device.kind === kind)
          .map((device) => (
            <option key={device.name} value={device.name}>
              {device.name}
            </option>
          ))}
      </select>
      <meter aria-label={t(meterLabel)} min={0} max={1} value={0} className="h-1 w-full" />
    </label>
  );

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-3">
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="flex w-full max-w-sm flex-col gap-3 rounded-xl bg-background p-4 shadow-xl">
        <h2 id={titleId} className="text-base font-semibold">
          {t('Проверьте звук')}
        </h2>
        <p className="text-sm text-muted-foreground">
          {t(message ?? 'Выберите устройства, через которые говорите вы и слышно собеседника.')}
        </p>
        {select('Микрофон', mic, setMic, 'mic', 'Уровень микрофона')}
        {select('Системный звук', loopback, setLoopback, 'loopback', 'Уровень системного звука')}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border border-border px-3 py-1.5 text-sm" onClick={() => void runtime.finishMeeting(false)}>
            {t('Завершить встречу')}
          </button>
          <button
            type="button"
            disabled={checking}
            className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-60"
            onClick={() => void check()}
          >
            {checking ? t('Проверяем звук') : t('Проверить звук')}
          </button>
        </div>
      </div>
    </div>
  );
}
