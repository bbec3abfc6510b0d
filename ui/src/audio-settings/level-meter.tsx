// The live level meter under a device row that is being tested: fourteen
// bars whose heights wobble with the level, lit once the level is loud
// enough for that bar.
export const METER_BARS = 14;

export interface MeterBar {
  height: number; // pixels
  lit: boolean;
}

export function meterBars(level: number): MeterBar[] {
  return Array.from({ length: METER_BARS }, (_, a) => {
    const o = 0.55 + 0.45 * Math.abs(Math.sin((a + 1) * 2.7 + level * 17));
    return { height: 6 + Math.round(level * 20 * o), lit: level > 0.03 && o * level > 0.06 };
  });
}

export function LevelMeter({ level, hint }: { level: number; hint: string }) {
  return (
    <div className="px-5 pb-4">
      <div className="flex h-7 items-end justify-center gap-1" data-testid="level-meter">
        {meterBars(level).map((bar, index) => (
          <span
            key={index}
            data-lit={bar.lit}
            style={{ height: `${bar.height}px` }}
            className={`w-1.5 rounded-full transition-[height] duration-100 ${
              bar.lit ? 'bg-gradient-to-t from-primary to-primary-accent' : 'bg-border'
            }`}
          />
        ))}
      </div>
      <p className="mt-2 text-center text-xs text-muted-foreground">{hint}</p>
    </div>
  );
}
