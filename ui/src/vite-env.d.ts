/// <reference types="vite/client" />

interface ImportMetaEnv {
  // Error reports of the overlay; empty or unset switches them off.
  readonly VITE_ERROR_REPORT_DSN?: string;
}
