// The extraction worker: one file in, its raw text or the failure out, so
// that unpacking, inflating and parsing never hold up the page. The page
// ends the worker after every file and whenever the time limit passes.
import type { ExtractionReply, ExtractionRequest } from './extract';
import { handleExtraction } from './extract-text';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ExtractionRequest>) => void) | null;
  postMessage: (reply: ExtractionReply) => void;
};

scope.onmessage = (event) => void handleExtraction(event.data, (reply) => scope.postMessage(reply));
