// The signed-in account as the page keeps it: the vendor's user record with
// its tokens.

export interface User {
  id?: string | number;
  accessToken?: string;
  refreshToken?: string;
  [key: string]: unknown;
}
