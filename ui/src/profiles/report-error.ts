// Failures of the profiles dialog: logged, reported as warnings with their
// stage, and worded for the dialog by the caller.
import { reportWarning } from '../shared/error-reports';

export type ProfilesStage = 'load' | 'create' | 'create_template' | 'save' | 'set_active' | 'delete' | 'flush_on_unmount';

export function reportProfilesError(stage: ProfilesStage, error: unknown): void {
  console.error(`[profiles] ${stage}:`, error);
  reportWarning(error, { stage: `profiles_${stage}` });
}
