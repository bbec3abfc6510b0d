// The account's picture, or its initials when there is none (or it does not
// load), or a person icon when even those are unknown.
import { useState } from 'react';
import { Icon } from '../home/Icon';
import { initialsOf } from './profile-form';

export function Avatar({
  url,
  name,
  email,
  size,
  icon = false,
}: {
  url: string | null;
  name?: string | null;
  email?: string | null;
  size: number;
  icon?: boolean;
}) {
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  const style = { width: size, height: size, fontSize: Math.round(size * 0.38) };
  if (url !== null && url !== brokenUrl) {
    return (
      <img
        src={url}
        alt=""
        referrerPolicy="no-referrer"
        style={style}
        className="shrink-0 rounded-full object-cover"
        onError={() => setBrokenUrl(url)}
      />
    );
  }
  if (icon) {
    return (
      <span style={style} className="flex shrink-0 items-center justify-center rounded-full bg-muted text-muted-foreground">
        <Icon name="person" size={Math.round(size * 0.6)} />
      </span>
    );
  }
  return (
    <span
      aria-hidden
      style={style}
      className="flex shrink-0 items-center justify-center rounded-full bg-primary font-semibold text-primary-foreground"
    >
      {initialsOf(name, email)}
    </span>
  );
}
