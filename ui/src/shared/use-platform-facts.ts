// The platform facts for a view: the defaults of a page outside the program
// until the program has answered.
import { useEffect, useState } from 'react';
import { platformFacts, UNKNOWN_PLATFORM, type PlatformFacts } from './platform';

export function usePlatformFacts(): PlatformFacts {
  const [facts, setFacts] = useState<PlatformFacts>(UNKNOWN_PLATFORM);
  useEffect(() => {
    let live = true;
    void platformFacts().then((known) => {
      if (live) setFacts(known);
    });
    return () => {
      live = false;
    };
  }, []);
  return facts;
}
