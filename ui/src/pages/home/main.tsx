import '../../styles/index.css';
import { mountPage } from '../../shared/mount-page';

mountPage('home');
