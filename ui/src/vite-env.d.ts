/// <reference types="vite/client" />

interface ImportMetaEnv {
  // Error reports of the overlay; empty or unset switches them off.
  readonly VITE_ERROR_REPORT_DSN?: string;
}

// pdf.js's worker code, loaded onto the page when no worker can start.
declare module 'pdfjs-dist/build/pdf.worker.min.mjs';
