// The ESM entry: the same objects as the CommonJS one, so that an error's
// class is one whichever way the package was loaded.
import api from './index.cjs';

export const { systemAudio, microphone, listInputs, outputRoute, ProgramError } = api;
export default api;
