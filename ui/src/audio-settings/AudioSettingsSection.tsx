// The card "Звук" of the general settings: the microphone and system-audio
// devices, each with a live level test (the system-audio test also plays
// the test chime on the chosen output), and the volume levelling switch.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { useQuickSettingsRecord } from '../settings/quick-settings-record';
import { listDevices, onAudioTestLevel, playTestChime, startAudioLevelTest, stopAudioLevelTest } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { getQuickSettings, onQuickSettingsChanged, type QuickSettingsPatch } from '../shared/quick-settings';
import { startListening } from '../shared/start-listening';
import { LevelMeter } from './level-meter';

const ACTION_FAILED = 'Не удалось выполнить действие. Повторите попытку.';
const DEVICES_FAILED = 'Не удалось получить список аудиоустройств';

type RowKind = 'mic' | 'system';

interface RowTexts {
  title: string;
  description: string;
  test: string;
  hint: string;
  defaultOption: string;
}

const rowTexts: Record<RowKind, RowTexts> = {
  mic: {
    title: 'Микрофон',
    description: 'Записывает вашу речь. Выберите устройство, если их несколько.',
    test: 'Проверить микрофон',
    hint: 'Говорите в микрофон, полоски показывают уровень записи.',
    defaultOption: 'Микрофон по умолчанию',
  },
  system: {
    title: 'Системный звук',
    description: 'Голос собеседника приложение записывает из динамиков или наушников.',
    test: 'Проверить звук',
    hint: 'Проигрываем тестовый звук. Полоски показывают, что приложение его слышит.',
    defaultOption: 'Динамики по умолчанию',
  },
};

interface AudioDevice {
  name: string;
  kind: string;
}

function deviceEntries(reply: unknown): AudioDevice[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(
    (entry): entry is AudioDevice =>
      typeof entry === 'object' && entry !== null && typeof entry.name === 'string' && typeof entry.kind === 'string',
  );
}

interface LevelPayload {
  kind?: unknown;
  level?: unknown;
  done?: unknown;
}

export interface AudioSettingsSectionProps {
  // The settings screen's save step; without one the card saves by the same
  // rule itself: shown at once, patched, the reply adopted, restored on failure.
  save?: (keys: QuickSettingsPatch) => Promise<boolean>;
}

export function AudioSettingsSection({ save }: AudioSettingsSectionProps = {}) {
  const { t } = useLocalization();
  const tRef = useRef(t);
  tRef.current = t;
  const { record, setRecord, save: saveRecord } = useQuickSettingsRecord();
  const [devices, setDevices] = useState<AudioDevice[]>([]);

  useEffect(() => {
    let open = true;
    const load = () =>
      getQuickSettings().then(
        (settings) => {
          if (open && settings !== null) setRecord(settings);
        },
        (error: unknown) => console.error('getQuickSettings:', error),
      );
    void load();
    listDevices().then(
      (reply) => {
        if (open) setDevices(deviceEntries(reply));
      },
      (error: unknown) => {
        console.error('listDevices:', error);
        if (open) toast.error(tRef.current(DEVICES_FAILED));
      },
    );
    const stopListening = startListening(onQuickSettingsChanged, setRecord, (error) =>
      console.error('onQuickSettingsChanged listen failed:', error),
    );
    return () => {
      open = false;
      stopListening();
    };
  }, []);

  const saveKeys = useCallback(
    async (keys: QuickSettingsPatch) => {
      if (save !== undefined) await save(keys);
      else await saveRecord(keys);
    },
    [save, saveRecord],
  );

  return (
    <section aria-labelledby="audio-settings-title" className="rounded-xl border border-border bg-card text-card-foreground">
      <header className="border-b border-border px-5 py-4">
        <h3 id="audio-settings-title" className="text-base font-semibold">
          {t('Звук')}
        </h3>
        <p className="mt-0.5 text-sm text-muted-foreground">{t('Проверьте микрофон и звук собеседника до начала разговора.')}</p>
      </header>
      <div className="divide-y divide-border">
        <DeviceRow
          kind="mic"
          devices={devices.filter((device) => device.kind === 'mic')}
          chosen={record.mic_name}
          onChoose={(name) => void saveKeys({ mic_name: name })}
        />
        <DeviceRow
          kind="system"
          devices={devices.filter((device) => device.kind === 'loopback')}
          chosen={record.loopback_name}
          onChoose={(name) => void saveKeys({ loopback_name: name })}
        />
        <AgcRow checked={record.agc} onChange={(checked) => void saveKeys({ agc: checked })} />
      </div>
    </section>
  );
}

function DeviceRow({
  kind,
  devices,
  chosen,
  onChoose,
}: {
  kind: RowKind;
  devices: AudioDevice[];
  chosen: string;
  onChoose: (name: string) => void;
}) {
  const { t } = useLocalization();
  const texts = rowTexts[kind];
  const [testing, setTesting] = useState(false);
  const [starting, setStarting] = useState(false);
  const [level, setLevel] = useState(0);
  const mounted = useRef(true);
  const testingRef = useRef(false);
  const startingRef = useRef(false);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;
  const tRef = useRef(t);
  tRef.current = t;

  const changeTesting = (value: boolean) => {
    testingRef.current = value;
    setTesting(value);
  };
  const changeStarting = (value: boolean) => {
    startingRef.current = value;
    setStarting(value);
  };

  useEffect(() => {
    mounted.current = true;
    let unlisten: (() => void) | undefined;
    onAudioTestLevel((raw) => {
      const payload = (typeof raw === 'object' && raw !== null ? raw : {}) as LevelPayload;
      if (!mounted.current || payload.kind !== kind) return;
      if (payload.done === true) {
        changeTesting(false);
        setLevel(0);
      } else if (testingRef.current) {
        setLevel(typeof payload.level === 'number' && Number.isFinite(payload.level) ? payload.level : 0);
      }
    }).then(
      (stop) => {
        if (mounted.current) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error('onAudioTestLevel listen failed:', error),
    );
    return () => {
      mounted.current = false;
      unlisten?.();
      if (startingRef.current || testingRef.current) void stopAudioLevelTest();
    };
  }, [kind]);

  const press = async () => {
    if (startingRef.current) return;
    if (testingRef.current) {
      changeTesting(false);
      void stopAudioLevelTest();
      return;
    }
    changeStarting(true);
    const device = chosenRef.current === '' ? null : chosenRef.current;
    try {
      await startAudioLevelTest(kind, device);
      if (!mounted.current) {
        void stopAudioLevelTest();
        return;
      }
      changeTesting(true);
      setLevel(0);
      if (kind === 'system') {
        playTestChime(device).catch((error: unknown) => {
          console.error('playTestChime:', error);
          toast.error(tRef.current(ACTION_FAILED));
        });
      }
    } catch (error) {
      console.error('startAudioLevelTest:', error);
      toast.error(tRef.current(ACTION_FAILED));
    } finally {
      if (mounted.current) changeStarting(false);
      else startingRef.current = false;
    }
  };

  const titleId = `audio-row-${kind}`;
  return (
    <div>
      {/* In a narrow window the controls wrap below the text, the select below the button. */}
      <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-3 px-5 py-4">
        <div className="min-w-0 flex-[1_1_12rem]">
          <p id={titleId} className="text-sm font-medium">
            {t(texts.title)}
          </p>
          <p className="mt-0.5 text-sm text-muted-foreground">{t(texts.description)}</p>
        </div>
        <div className="flex min-w-0 max-w-full flex-wrap items-center gap-2">
          <button
            type="button"
            onClick={() => void press()}
            aria-busy={starting}
            className="shrink-0 rounded-md border border-border px-3 py-1.5 text-sm font-medium hover:bg-secondary disabled:opacity-50"
          >
            {testing ? t('Остановить проверку') : t(texts.test)}
          </button>
          <select
            aria-label={t(texts.title)}
            value={chosen}
            disabled={starting || testing}
            onChange={(event) => onChoose(event.target.value)}
            className="min-w-32 max-w-[min(14rem,100%)] rounded-md border border-border bg-background px-2 py-1.5 text-sm disabled:opacity-50"
          >
            <option value="">{t(texts.defaultOption)}</option>
            {devices.map((device) => (
              <option key={device.name} value={device.name}>
                {device.name}
              </option>
            ))}
          </select>
        </div>
      </div>
      {testing && <LevelMeter level={level} hint={t(texts.hint)} />}
    </div>
  );
}

function AgcRow({ checked, onChange }: { checked: boolean; onChange: (checked: boolean) => void }) {
  const { t } = useLocalization();
  const title = t('Выравнивание громкости');
  return (
    <div className="flex items-center justify-between gap-6 px-5 py-4">
      <div className="min-w-0">
        <p className="text-sm font-medium">{title}</p>
        <p className="mt-0.5 text-sm text-muted-foreground">{t('Выравнивает громкость речи перед распознаванием.')}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={title}
        onClick={() => onChange(!checked)}
        className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring ${
          checked ? 'bg-primary' : 'bg-secondary'
        }`}
      >
        <span
          className={`inline-block size-5 rounded-full bg-white shadow transition-transform ${
            checked ? 'translate-x-5.5' : 'translate-x-0.5'
          }`}
        />
      </button>
    </div>
  );
}
